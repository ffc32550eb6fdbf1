/*
 * Exchanges JSON files with the daemon through one directory. Commands, logins and raw bytes all
 * end in placeFile, which writes a temporary file and renames it, while the getters parse
 * published files through read. Nothing is cached, so each query reflects the directory at that
 * moment, and waitFor can poll it for a change.
 */
#include "webuipeer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cstdio>

WebUiPeer::WebUiPeer(const QString &exchangeDir, QObject *parent) : QObject(parent), m_dir(exchangeDir) {}

bool WebUiPeer::placeFile(const QString &name, const QByteArray &bytes)
{
    // Written in full under a hidden name first: the daemon never sees a
    // half-written request.
    const QString temp = m_dir + QStringLiteral("/.webui-") + name + QStringLiteral(".part");
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(bytes) == bytes.size();
    // Closing flushes the buffered bytes, so the content is in the file before its final name
    // appears.
    file.close();
    // POSIX rename replaces an existing target in one step, where QFile::rename would refuse. A
    // new login therefore takes the place of one still pending.
    if (!written || ::rename(QFile::encodeName(temp).constData(),
                             QFile::encodeName(m_dir + QLatin1Char('/') + name).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

// The zero padding makes text order equal numeric order: within one millisecond, "-000009.json"
// sorts before "-000010.json".
QString WebUiPeer::dropCommand(const QJsonObject &command)
{
    // A time stamp in front keeps the order across peers and restarts, the
    // sequence within one millisecond.
    const QString name = QStringLiteral("vokar-cmd-%1-%2.json")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(++m_sequence, 6, 10, QLatin1Char('0'));
    return placeFile(name, QJsonDocument(command).toJson(QJsonDocument::Compact)) ? name : QString();
}

QString WebUiPeer::dropCommand(const QString &action, const QJsonObject &fields)
{
    QJsonObject command = fields;
    // Inserted last, so it overrides an "action" already among the fields.
    command.insert(QStringLiteral("action"), action);
    return dropCommand(command);
}

bool WebUiPeer::dropLogin(const QString &callsign, const QString &password, const QString &action)
{
    const QJsonObject trigger{{"action", action}, {"callsign", callsign}, {"password", password}};
    return placeFile(QStringLiteral("login-cred.json"),
                     QJsonDocument(trigger).toJson(QJsonDocument::Compact));
}

bool WebUiPeer::dropRaw(const QString &name, const QByteArray &bytes)
{
    return placeFile(name, bytes);
}

QStringList WebUiPeer::pendingCommands() const
{
    // The pattern must match from the first character, so the hidden ".part" files are left out.
    // Sorting by name lists the commands in the order they were dropped.
    return QDir(m_dir).entryList({QStringLiteral("vokar-cmd-*.json")}, QDir::Files, QDir::Name);
}

bool WebUiPeer::loginPending() const
{
    return QFile::exists(m_dir + QStringLiteral("/login-cred.json"));
}

std::optional<QJsonDocument> WebUiPeer::read(const QString &name) const
{
    QFile file(m_dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

QJsonObject WebUiPeer::object(const QString &name) const
{
    const std::optional<QJsonDocument> doc = read(name);
    // A document holding an array also gives an empty object, so callers cannot tell it from a
    // missing file.
    return doc ? doc->object() : QJsonObject();
}

QJsonArray WebUiPeer::array(const QString &name) const
{
    const std::optional<QJsonDocument> doc = read(name);
    return doc ? doc->array() : QJsonArray();
}

bool WebUiPeer::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // Checked only after the condition, so one that already holds succeeds even with a timeout
        // of 0.
        if (clock.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when no event is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(5);
    }
    return true;
}
