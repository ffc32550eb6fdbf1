/*
 * Keeps a model of what the configuration file must hold and edits the file the way the web UI or
 * a careless hand would. Each edit holds a lock file from reading to writing, and a value enters
 * the model only once it is on disk. A stray comma is remembered as the exact text written, which
 * later tells whether the daemon has saved over it. In that case the model gives way for keys last
 * set by the web UI, provided a copy of the broken file was kept. The final comparison reports
 * each key that differs.
 */
#include "tests/long/chaos/configmodel.h"

#include "tests/long/chaos/report.h"
#include "tests/support/peers/daemonprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The web UI's side of the lock around configuration saves.
class ConfigLock
{
public:
    // Tries 200 times, 10 ms apart, so it gives up after about 2 s instead of hanging on a holder
    // that never lets go. If the file cannot be opened the loop does not run and locked() stays
    // false, so callers must ask before they touch the configuration.
    ConfigLock()
    {
        // A file of its own, since a save replaces config.json by a rename: a lock on that file
        // would stay with the replaced one.
        const QByteArray path =
            QFile::encodeName(DaemonProcess::root() + QStringLiteral("/config/config.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        for (int i = 0; m_fd >= 0 && i < 200 && !m_locked; ++i) {
            m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            if (!m_locked)
                ::usleep(10000);
        }
    }
    ~ConfigLock()
    {
        // Closing the descriptor also releases the flock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

QByteArray readConfigText()
{
    QFile f(DaemonProcess::configPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old text or
// the new one, never half. After a short write there is no commit and the old file stays.
bool writeConfigText(const QByteArray &text)
{
    QSaveFile f(DaemonProcess::configPath());
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit();
}

} // namespace

void ConfigModel::seed(const QJsonObject &initial)
{
    for (auto it = initial.begin(); it != initial.end(); ++it)
        m_expected.insert(it.key(), it.value());
}

bool ConfigModel::webEdit(const QString &key, const QJsonValue &value)
{
    ConfigLock lock;
    if (!lock.locked())
        return false;
    QJsonParseError error;
    QJsonObject object = QJsonDocument::fromJson(readConfigText(), &error).object();
    // A file that does not parse, was unreadable or holds no keys is left as it is; writing here
    // would replace a hand-broken text with a single key.
    if (error.error != QJsonParseError::NoError || object.isEmpty())
        return false;
    object.insert(key, value);
    if (!writeConfigText(QJsonDocument(object).toJson(QJsonDocument::Indented)))
        return false;
    m_expected.insert(key, value);
    m_webKeys.insert(key);
    return true;
}

bool ConfigModel::strayComma()
{
    ConfigLock lock;
    if (!lock.locked() || brokenByHand())
        return false;
    QByteArray text = readConfigText();
    const int end = text.lastIndexOf('}');
    // The last quote before the closing brace lies on the last key's line, even if its value is a
    // number: there it is the quote that ends the key. So "b": 2 becomes "b": 2, with the brace on
    // the next line.
    const int lastValue = text.lastIndexOf('"', end);
    if (end < 0 || lastValue < 0)
        return false;
    // After the last key's value, the way a hand edit that deleted a line leaves it.
    const int lineEnd = text.indexOf('\n', lastValue);
    // With the whole object on one line there is no line end before the brace, and nothing is
    // changed.
    if (lineEnd < 0 || lineEnd > end)
        return false;
    text.insert(lineEnd, ',');
    if (!writeConfigText(text))
        return false;
    m_brokenText = text;
    return true;
}

void ConfigModel::fixStrayComma()
{
    ConfigLock lock;
    // m_brokenText stays set, so the break still counts and a later call can try again.
    if (!lock.locked())
        return;
    const QByteArray now = readConfigText();
    if (now == m_brokenText) {
        QByteArray text = now;
        // The inserted comma follows the last value, so it is the last one before a line end.
        const int comma = text.lastIndexOf(",\n");
        text.remove(comma, 1);
        writeConfigText(text);
    } else {
        acceptKeptAside();
    }
    m_brokenText.clear();
}

// Runs under the lock that fixStrayComma() holds.
void ConfigModel::acceptKeptAside()
{
    // The daemon saved while the file did not load: what only the broken
    // file held must survive in the copy it kept aside, and the file goes
    // on from the daemon's values.
    const QDir dir(DaemonProcess::root() + QStringLiteral("/config"));
    QString kept;
    for (const QString &name : dir.entryList({QStringLiteral("config.json.invalid-*")}, QDir::Files)) {
        QFile f(dir.filePath(name));
        // Matched by content, so a copy left from an earlier break is not taken for this one.
        if (f.open(QIODevice::ReadOnly) && f.readAll() == m_brokenText)
            kept = name;
    }
    if (kept.isEmpty()) {
        m_report.violation(QStringLiteral("3 configuration"),
                           QStringLiteral("the file with a stray comma was replaced and not kept aside"));
        return;
    }
    const QJsonObject file = DaemonProcess::readJson(DaemonProcess::configPath());
    QStringList taken;
    // Only keys last set by the web UI may fall back: if it wrote 5 and the daemon saved 3, 3 is
    // expected from now on. A key the daemon was commanded to write keeps its expected value, and
    // verify() reports it if it was lost.
    for (const QString &key : m_webKeys) {
        if (file.value(key) != m_expected.value(key)) {
            m_expected.insert(key, file.value(key));
            taken << key;
        }
    }
    m_report.note(QStringLiteral("the daemon saved over a stray comma; kept aside as %1; web UI edits only "
                                 "in that copy: %2")
                      .arg(kept, taken.isEmpty() ? QStringLiteral("none") : taken.join(QLatin1Char(' '))));
}

// Goes through the model's keys, so a key found only in the file is no violation.
int ConfigModel::verify() const
{
    const QJsonObject file = DaemonProcess::readJson(DaemonProcess::configPath());
    int wrong = 0;
    for (auto it = m_expected.begin(); it != m_expected.end(); ++it) {
        const QJsonValue got = file.value(it.key());
        if (got == it.value())
            continue;
        ++wrong;
        m_report.violation(
            QStringLiteral("3 configuration"),
            QStringLiteral("\"%1\" is %2, last written %3")
                .arg(it.key(),
                     QString::fromUtf8(QJsonDocument(QJsonObject{{"v", got}}).toJson(QJsonDocument::Compact)),
                     QString::fromUtf8(
                         QJsonDocument(QJsonObject{{"v", it.value()}}).toJson(QJsonDocument::Compact))));
    }
    return wrong;
}
