#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>

class Report;

// Invariant 3: the last value written for every key, by whichever side wrote
// it last, is what the configuration file holds after the run. The web UI's
// side edits the file here, under the lock the daemon shares.
class ConfigModel
{
public:
    explicit ConfigModel(Report &report) : m_report(report) {}

    // The daemon was told to write a key (a command file it will execute).
    void commanded(const QString &key, const QJsonValue &value)
    {
        m_expected.insert(key, value);
        m_webKeys.remove(key);
    }
    // The web UI sets a key in the file; false when the file was not
    // editable (locked for too long, or not loadable).
    bool webEdit(const QString &key, const QJsonValue &value);
    // A hand edit leaves a stray comma; fixStrayComma takes it out again if
    // the file still has it.
    bool strayComma();
    void fixStrayComma();
    bool brokenByHand() const { return !m_brokenText.isEmpty(); }

    void seed(const QJsonObject &initial);
    // Compares the file with the model; one violation per key that differs.
    int verify() const;
    int keys() const { return m_expected.size(); }

private:
    void acceptKeptAside();

    Report &m_report;
    QMap<QString, QJsonValue> m_expected;
    QByteArray m_brokenText;
    QSet<QString> m_webKeys; // keys whose last value came from the web UI
};
