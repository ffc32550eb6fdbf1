#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Plays the web UI on the exchange directory: drops command files and the
// login trigger the way the web UI does (written under a name the daemon does
// not read, then renamed into place; command names sort in the order given)
// and reads the files the daemon publishes.
class WebUiPeer : public QObject
{
    Q_OBJECT
public:
    explicit WebUiPeer(const QString &exchangeDir, QObject *parent = nullptr);

    QString exchangeDir() const { return m_dir; }

    // Returns the file name used, or an empty string when the write failed.
    QString dropCommand(const QJsonObject &command);
    QString dropCommand(const QString &action, const QJsonObject &fields = QJsonObject());
    bool dropLogin(const QString &callsign, const QString &password, const QString &action = "login");
    // Any JSON bytes at all, under the given final name (for malformed files).
    bool dropRaw(const QString &name, const QByteArray &bytes);

    // Command files and the login trigger still waiting for the daemon.
    QStringList pendingCommands() const;
    bool loginPending() const;

    // A published file, parsed; nothing while it is missing, empty or (being
    // rewritten) not valid JSON.
    std::optional<QJsonDocument> read(const QString &name) const;
    QJsonObject status() const { return object("vokar-status.json"); }
    QJsonObject levels() const { return object("vokar-vu.json"); }
    QJsonArray rooms() const { return array("vokar-rooms.json"); }
    QJsonArray roomUsers() const { return array("vokar-userlist.json"); }
    QJsonArray onlineUsers() const { return array("vokar-online-users.json"); }
    QJsonArray adminUsers() const { return array("vokar-admin-users.json"); }
    QJsonObject serverInfo() const { return object("vokar-server-info.json"); }

    // Runs the event loop until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs);

private:
    QJsonObject object(const QString &name) const;
    QJsonArray array(const QString &name) const;
    bool placeFile(const QString &name, const QByteArray &bytes);

    QString m_dir;
    int m_sequence = 0;
};
