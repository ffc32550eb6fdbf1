#include "config/config.h"

#include "config/jsonread.h"
#include "config/paths.h"
#include "config/safefile.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int lockAttempts = 500;
int lockSleepMs = 10;

// What the daemon last saw of the file, to tell its own changes from the web
// UI's at the next save. Loader defaults are kept apart: they only fill a key
// that the file still lacks, so a value the web UI wrote later wins over them.
struct Baseline
{
    const QJsonObject *owner = nullptr;
    QJsonObject snapshot;
    QSet<QString> loaderDefaults;
};

Baseline &baseline()
{
    static Baseline value;
    return value;
}

// Parses file content as a configuration object; nothing when the content is
// empty or not a JSON object.
enum class ParseResult { Object, Empty, Invalid };
ParseResult parseConfig(const QByteArray &raw, QJsonObject *out)
{
    const QByteArray bytes = raw.trimmed();
    if (bytes.isEmpty())
        return ParseResult::Empty;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ParseResult::Invalid;
    *out = document.object();
    return ParseResult::Object;
}

bool changedByDaemon(const Baseline &base, const QJsonObject &object, const QString &key)
{
    return !base.snapshot.contains(key) || base.snapshot.value(key) != object.value(key);
}

// The file's current content with the daemon's own changes applied on top.
QJsonObject mergeWithFile(const QJsonObject &object, const QJsonObject &file, const Baseline &base)
{
    QJsonObject merged = file;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (changedByDaemon(base, object, key)) {
            merged.insert(key, it.value());
        } else if (base.loaderDefaults.contains(key)) {
            const QJsonValue current = merged.value(key);
            if (current.isUndefined() || current.isNull())
                merged.insert(key, it.value());
        }
    }
    for (auto it = base.snapshot.begin(); it != base.snapshot.end(); ++it) {
        if (!object.contains(it.key()))
            merged.remove(it.key());
    }
    return merged;
}

void rememberSaved(const QJsonObject &object)
{
    Baseline &base = baseline();
    base.owner = &object;
    base.snapshot = object;
    base.loaderDefaults.clear();
}

class LockFile
{
public:
    explicit LockFile(int fd) : m_fd(fd) {}
    ~LockFile()
    {
        if (m_locked)
            ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    bool acquire(int attempts, int sleepMs)
    {
        for (int i = 0; i < attempts; ++i) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return m_locked = true;
            if (i + 1 < attempts)
                ::usleep(useconds_t(sleepMs) * 1000);
        }
        return false;
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    bool m_locked = false;
};
} // namespace

QString configFilePath()
{
    QDir().mkpath(configDir());
    return configFileName();
}

void loadConfigFile(QJsonObject &object)
{
    const QString path = configFilePath();
    Baseline &base = baseline();
    base = Baseline();
    base.owner = &object;

    const std::optional<QByteArray> raw = readPlainFile(path);
    if (!raw) {
        qDebug() << "[Config] No config file, using defaults";
        return;
    }
    QJsonObject parsed;
    switch (parseConfig(*raw, &parsed)) {
    case ParseResult::Empty:
        qWarning() << "[Config] Config file is empty";
        return;
    case ParseResult::Invalid:
        qWarning() << "[Config] Invalid JSON in config file";
        return;
    case ParseResult::Object:
        break;
    }
    object = parsed;

    for (const ConfigKey &key : configKeys()) {
        if (key.loaderDefault.isUndefined())
            continue;
        const QString name = QLatin1String(key.name);
        const QJsonValue current = object.value(name);
        if (current.isUndefined() || current.isNull()) {
            object.insert(name, key.loaderDefault);
            base.loaderDefaults.insert(name);
        }
    }
    base.snapshot = object;
}

bool saveConfig(QJsonObject &object)
{
    const QString path = configFilePath();
    const QString tmpPath = path + QStringLiteral(".tmp");
    const QString lockPath = configDir() + QStringLiteral("/config.lock");

    const int lockFd = openPlainFile(lockPath, O_RDWR | O_CREAT, 0664);
    if (lockFd < 0) {
        qWarning() << "[Config] Cannot open lock file:" << systemErrorText(errno);
        return false;
    }
    LockFile lock(lockFd);
    if (!lock.acquire(lockAttempts, lockSleepMs)) {
        qWarning() << "[Config] Could not acquire lock after 5s";
        return false;
    }

    QJsonObject merged = object;
    QJsonObject file;
    const std::optional<QByteArray> raw = readPlainFile(path);
    if (raw && parseConfig(*raw, &file) == ParseResult::Object)
        merged = mergeWithFile(object, file, baseline().owner == &object ? baseline() : Baseline());

    const int fd = createFreshFile(tmpPath, 0660);
    if (fd < 0) {
        qWarning() << "[Config] Cannot open tmp file:" << systemErrorText(errno);
        return false;
    }
    const QByteArray bytes = QJsonDocument(merged).toJson(QJsonDocument::Indented);
    const qint64 written = writeFully(fd, bytes);
    if (written < bytes.size()) {
        qWarning() << "[Config] Short write to tmp:" << written << "/" << bytes.size();
        ::close(fd);
        ::unlink(QFile::encodeName(tmpPath).constData());
        return false;
    }

    // Owner and mode go on the descriptor before the rename, so the file is
    // never reachable under its real name with other permissions.
    switch (chownToWebGroup(fd)) {
    case ChownResult::Done:
        break;
    case ChownResult::Failed:
        qWarning() << "[Config] chown failed:" << systemErrorText(errno);
        break;
    case ChownResult::NoGroup:
        qWarning() << "[Config] Group www-data not found, skipping chown";
        break;
    }
    if (::fchmod(fd, 0660) != 0)
        qWarning() << "[Config] chmod failed:" << systemErrorText(errno);
    ::fsync(fd);
    ::close(fd);

    if (::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning() << "[Config] rename failed:" << systemErrorText(errno);
        ::unlink(QFile::encodeName(tmpPath).constData());
        return false;
    }

    chownToWebGroup(lock.fd());
    ::fchmod(lock.fd(), 0664);

    object = merged;
    // A save of some other object leaves the record of config()'s own changes alone.
    if (!baseline().owner || baseline().owner == &object)
        rememberSaved(object);
    return true;
}

QJsonObject &config()
{
    static QJsonObject object;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        loadConfigFile(object);
    }
    return object;
}

void reloadConfig()
{
    QJsonObject &object = config();
    object = QJsonObject();
    loadConfigFile(object);
}

void setConfigLockAttempts(int attempts, int sleepMs)
{
    lockAttempts = attempts;
    lockSleepMs = sleepMs;
}
