#pragma once

#include <QObject>
#include <QStringList>

// Connects to every signal of one object and logs each emission as
// "name(arg, arg)" in emission order, so a test can state the expected
// sequence as strings. Texts are quoted, maps and lists shown as compact JSON.
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(QObject *source);

    int qt_metacall(QMetaObject::Call call, int id, void **args) override;

    // Emissions except the given signal names.
    QStringList without(const QStringList &names) const;

    QStringList log;
};
