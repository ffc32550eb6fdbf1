#include "config/config.h"

#include "config/jsonread.h"
#include "config/paths.h"
#include "config/safefile.h"

#include <QDateTime>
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
// 500 attempts with 10 ms between them make up the 5 s named in the log message.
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
    // Keys the daemon wrote since then, whatever the value: setting a key
    // back to its saved value is a decision too.
    QSet<QString> written;
};

Baseline &baseline()
{
    static Baseline value;
    return value;
}

// Parses file content as a configuration object; nothing when the content is
// empty or not a JSON object. For invalid content, why it is invalid.
enum class ParseResult { Object, Empty, Invalid };
ParseResult parseConfig(const QByteArray &raw, QJsonObject *out, QString *why = nullptr)
{
    if (raw.trimmed().isEmpty())
        return ParseResult::Empty;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (why) {
            const TextPosition at = textPosition(raw, error.offset);
            *why = error.error != QJsonParseError::NoError ? QStringLiteral("%1 at line %2, column %3")
                                                                 .arg(error.errorString())
                                                                 .arg(at.line)
                                                                 .arg(at.column)
                                                           : QStringLiteral("the top level is not an object");
        }
        return ParseResult::Invalid;
    }
    *out = document.object();
    return ParseResult::Object;
}

// What stands at a path, without following a link.
enum class Entry { Missing, Directory, Other };
Entry entryAt(const QString &path, struct stat *st)
{
    if (::lstat(QFile::encodeName(path).constData(), st) != 0)
        return errno == ENOENT ? Entry::Missing : Entry::Other;
    return S_ISDIR(st->st_mode) ? Entry::Directory : Entry::Other;
}

// Why an existing entry could not be read as a plain file.
QString unreadableReason(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return systemErrorText(errno);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a symbolic link");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (st.st_nlink != 1)
        return QStringLiteral("a file with more than one link");
    if (st.st_size > kMaxPlainFileBytes)
        return QStringLiteral("larger than %1 bytes").arg(kMaxPlainFileBytes);
    return QStringLiteral("cannot be read");
}

void reportDefaultsInUse(const QString &path, const QString &reason)
{
    qWarning() << "[Config] Config file did not load:" << path << "—" << reason;
    qWarning() << "[Config] Running on built-in defaults: server" << getServerAddress(QJsonObject()) << "port"
               << getServerPort(QJsonObject()) << "audio input" << getAudioInput(QJsonObject())
               << "default room" << getDefaultRoom(QJsonObject())
               << "— no interface board, no login; the file is kept and moved aside at the first save";
}

// Renames an entry that exists but did not load out of the way of a save, so
// that what it holds (a hand edit with one stray comma) is never lost. The kept
// file gets the configuration's owner and mode: it may hold the password.
bool moveAside(const QString &path)
{
    const QString base = path + QStringLiteral(".invalid-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = base;
    struct stat st;
    for (int n = 2; entryAt(aside, &st) != Entry::Missing; ++n) {
        if (n > 100) {
            qWarning() << "[Config] Cannot keep the config file that did not load: no free name beside"
                       << base;
            return false;
        }
        aside = base + QStringLiteral("-%1").arg(n);
    }
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        qWarning() << "[Config] Cannot keep the config file that did not load:" << systemErrorText(errno);
        return false;
    }
    // A link or a device moved aside stays as it is; only our own plain file
    // is handed over.
    const int fd = openPlainFile(aside, O_RDONLY | O_NONBLOCK, 0);
    if (fd >= 0) {
        chownToWebGroup(fd);
        ::fchmod(fd, 0660);
        ::close(fd);
    }
    qWarning() << "[Config] Config file did not load, kept as" << aside << "— writing a new one";
    return true;
}

bool changedByDaemon(const Baseline &base, const QJsonObject &object, const QString &key)
{
    // The value comparison only catches a writer that did not go through
    // setConfigValue(); it can never claim a key the daemon left alone.
    return base.written.contains(key) || !base.snapshot.contains(key) ||
           base.snapshot.value(key) != object.value(key);
}

// The file's current content with the daemon's own changes applied on top.
QJsonObject mergeWithFile(const QJsonObject &object, const QJsonObject &file, const Baseline &base)
{
    // Starting from the file keeps keys that only the web UI knows. Say tot_duration was loaded as
    // 0 and the file now says 60: if the daemon left it alone, 60 stays; if the daemon set it to
    // 30, 30 is written.
    QJsonObject merged = file;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (changedByDaemon(base, object, key)) {
            merged.insert(key, it.value());
        } else if (base.loaderDefaults.contains(key)) {
            // An untouched loader default is written only where the file still has no value or
            // null.
            const QJsonValue current = merged.value(key);
            if (current.isUndefined() || current.isNull())
                merged.insert(key, it.value());
        }
    }
    // A key that was in the snapshot but is gone from the object was removed by the daemon, so it
    // leaves the file as well, even if its value there has changed since.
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
    base.written.clear();
}

// Owns the descriptor from construction on and closes it whether or not the lock was obtained, so
// the early returns in saveConfig need no clean-up for it. Copying is disabled because two owners
// would close the same descriptor twice.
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
        // Polls without blocking, so a holder that never lets go costs a bounded wait. There is no
        // sleep after the last attempt, and zero attempts fail at once.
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
    // Asking for the path also creates the directory, so callers can open files in it straight
    // away.
    QDir().mkpath(configDir());
    return configFileName();
}

QString configLoadProblem()
{
    const QString path = configFilePath();
    const std::optional<QByteArray> raw = readPlainFile(path);
    if (!raw) {
        struct stat st;
        return entryAt(path, &st) == Entry::Missing ? QString() : unreadableReason(path);
    }
    QJsonObject parsed;
    QString why;
    return parseConfig(*raw, &parsed, &why) == ParseResult::Invalid ? why : QString();
}

void loadConfigFile(QJsonObject &object)
{
    const QString path = configFilePath();
    Baseline &base = baseline();
    base = Baseline();
    base.owner = &object;

    const std::optional<QByteArray> raw = readPlainFile(path);
    if (!raw) {
        struct stat st;
        if (entryAt(path, &st) == Entry::Missing) {
            qDebug() << "[Config] No config file, using defaults";
            return;
        }
        reportDefaultsInUse(path, unreadableReason(path));
        return;
    }
    QJsonObject parsed;
    QString why;
    switch (parseConfig(*raw, &parsed, &why)) {
    case ParseResult::Empty:
        qWarning() << "[Config] Config file is empty";
        return;
    case ParseResult::Invalid:
        qWarning() << "[Config] Invalid JSON in config file";
        reportDefaultsInUse(path, why);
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

namespace {
// Steps of a save under the lock: merge with the file as the baseline says,
// write the temporary file, rename it into place. On success the object holds
// the merged content. A file that exists but does not load is moved aside
// first, or, with keepUnloadable, left in place and nothing is written.
bool writeMerged(QJsonObject &object, const Baseline &base, bool keepUnloadable)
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
    const ParseResult parsed = raw ? parseConfig(*raw, &file) : ParseResult::Invalid;
    if (parsed == ParseResult::Object) {
        merged = mergeWithFile(object, file, base);
    } else if (parsed == ParseResult::Invalid) {
        // Never renamed over: a file that exists but does not load is kept.
        // A directory there makes the rename below fail on its own.
        struct stat st;
        if (entryAt(path, &st) == Entry::Other && (keepUnloadable || !moveAside(path)))
            return false;
    }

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
    return true;
}
} // namespace

bool saveConfig(QJsonObject &object)
{
    if (!writeMerged(object, baseline().owner == &object ? baseline() : Baseline(), false))
        return false;
    // A save of some other object leaves the record of config()'s own changes alone.
    if (!baseline().owner || baseline().owner == &object)
        rememberSaved(object);
    return true;
}

bool saveConfigKeys(const QJsonObject &changes)
{
    QJsonObject object = changes;
    return writeMerged(object, Baseline(), true);
}

QJsonObject &config()
{
    static QJsonObject object;
    static bool loaded = false;
    if (!loaded) {
        // The first load counts even if it found no usable file; later calls do not try again, and
        // only reloadConfig reads the file anew.
        loaded = true;
        loadConfigFile(object);
    }
    return object;
}

void reloadConfig()
{
    QJsonObject &object = config();
    // Cleared first because loadConfigFile leaves the object alone when there is no usable file,
    // and old values would survive. Changes not yet saved are lost.
    object = QJsonObject();
    loadConfigFile(object);
}

void setConfigValue(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    Baseline &base = baseline();
    if (base.owner == &object)
        base.written.insert(key);
}

void setConfigLockAttempts(int attempts, int sleepMs)
{
    lockAttempts = attempts;
    lockSleepMs = sleepMs;
}
