#pragma once

#include <QHash>
#include <QJsonValue>
#include <QString>

#include <mutex>

// Reads the files the daemon publishes. A file being replaced or damaged for
// a moment yields the previous reading; age tells how long ago the file was
// last written (-1 when it never existed). Thread-safe.
class ExchangeView
{
public:
    struct Reading
    {
        QJsonValue value; // null until a reading succeeded
        qint64 ageMs = -1;
    };
    Reading read(const QString &path, qint64 nowEpochMs);

private:
    std::mutex m_mutex;
    QHash<QString, QJsonValue> m_last;
};
