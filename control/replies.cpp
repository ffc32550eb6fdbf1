#include "control/replies.h"

#include "control/lists.h"
#include "control/tcpclient.h"

#include <QDebug>
#include <QHash>

namespace {

// Field i, or `fallback` when the line has no field i at all (an empty field is kept).
QString fieldOr(const QStringList &fields, int i, const QString &fallback)
{
    // "LOGIN_FAILED" splits into one field, so 1 < 1 fails and the fallback is used;
    // "LOGIN_FAILED|" splits into two, and the empty field 1 is returned.
    return i < fields.size() ? fields.at(i) : fallback;
}

// Fields from i to the end joined again, so a reason text may itself hold "|".
QString joinedFrom(const QStringList &fields, int i, const QString &fallback)
{
    // "KICKED|a|b" has three fields; those from 1 on join to "a|b". This restores the text exactly
    // because the split kept empty fields.
    return i < fields.size() ? fields.mid(i).join(QLatin1Char('|')) : fallback;
}

// Everything after the keyword, so the payload may hold "|" itself; empty
// (never a record) when the line has no "|".
QString payloadAfterKeyword(const QStringList &fields)
{
    return joinedFrom(fields, 1, QString());
}

// Administrator confirmations that only log and refresh what they changed.
struct Confirmation
{
    const char *keyword;
    const char *log;
    bool info;
    bool logsField1;
    std::optional<ListEvent> then;
};

const Confirmation kConfirmations[] = {
    {"ADMIN_KICK_OK", "[TCP] Admin kick", false, false, ListEvent::AccountsChanged},
    {"ADMIN_APPROVE_USER_OK", "[TCP] Admin approve", false, false, ListEvent::AccountsChanged},
    {"ADMIN_UNAPPROVE_USER_OK", "[TCP] Admin unapprove", false, false, ListEvent::AccountsChanged},
    {"ADMIN_UPDATE_USER_OK", "[TCP] Admin update user", true, false, ListEvent::AccountsChanged},
    {"ADMIN_DELETE_USER_OK", "[TCP] Admin delete user OK -- refreshing", true, false,
     ListEvent::AccountsChanged},
    {"ADMIN_APPROVE_OK", "[TCP] Admin approve OK (alt) -- refreshing", true, false,
     ListEvent::AccountsChanged},
    {"ADMIN_UNAPPROVE_OK", "[TCP] Admin unapprove (alt) -- refreshing", true, false,
     ListEvent::AccountsChanged},
    {"ADMIN_BAN_OK", "[TCP] Admin ban -- refreshing", true, false, ListEvent::AccountsChanged},
    {"ADMIN_MOVE_OK", "[TCP] Admin move -- refreshing", true, false, ListEvent::AccountsChanged},
    {"ADMIN_SET_ROOM_ORDER_OK", "[TCP] Room order saved", false, false, ListEvent::RoomsChanged},
    {"ADMIN_CREATE_ROOM_OK", "[TCP] Admin create room:", false, true, ListEvent::RoomsChanged},
    {"ADMIN_DELETE_ROOM_OK", "[TCP] Admin delete room:", false, true, ListEvent::RoomsChanged},
    {"ADMIN_EDIT_ROOM_OK", "[TCP] Admin edit room:", false, true, ListEvent::RoomsChanged},
    {"ADMIN_SET_AUDIO_QUALITY_OK", "[TCP] Admin set audio quality:", false, true, std::nullopt},
    {"ADMIN_RESET_PASSWORD_OK", "[TCP] Admin reset password for user:", false, true, std::nullopt},
};

// Exact match, first row wins. The pointer leads into the static table, so the caller must not
// free it; null means there is no such confirmation.
const Confirmation *findConfirmation(const QString &keyword)
{
    for (const Confirmation &row : kConfirmations) {
        if (keyword == QLatin1String(row.keyword))
            return &row;
    }
    return nullptr;
}

} // namespace

LoginRefusal loginRefusalFrom(const QString &message)
{
    const bool device =
        message.contains(QLatin1String("Perangkat")) || message.contains(QLatin1String("tidak terdaftar"));
    return LoginRefusal{device ? LoginRefusal::DeviceRefused : LoginRefusal::Other, message};
}

void TcpClient::processLine(const QString &line)
{
    if (line == QLatin1String("PONG")) {
        onPong();
        return;
    }
    if (line.startsWith(QLatin1String("ROIP SERVER READY"))) {
        qDebug() << "[TCP] Server siap";
        return;
    }
    const QStringList fields = line.split(QLatin1Char('|'));
    dispatchReply(fields.at(0).toUpper(), fields);
}

void TcpClient::dispatchReply(const QString &keyword, const QStringList &f)
{
    using Handler = void (*)(TcpClient &, const QStringList &);

    static const QHash<QString, Handler> handlers = {
        // Session and registration
        {QStringLiteral("LOGIN_OK"),
         [](TcpClient &c, const QStringList &f) {
             c.m_loginClock.invalidate();
             c.m_sessionToken = f.value(1);
             c.m_isAdmin = f.value(3).toLower() == QLatin1String("true");
             c.m_userId = f.value(4).toInt();
             if (!f.value(15).isEmpty())
                 emit c.sessionKeyReceived(f.value(15));
             qDebug() << "[TCP] Login successful, user_id:" << c.m_userId << "is_admin:" << c.m_isAdmin;
             emit c.loginResult(true, QStringLiteral("Login berhasil"));
         }},
        {QStringLiteral("LOGIN_FAILED"),
         [](TcpClient &c, const QStringList &f) {
             c.m_loginClock.invalidate();
             emit c.loginResult(false, fieldOr(f, 1, QStringLiteral("Login gagal")));
         }},
        {QStringLiteral("REGISTER_OK"),
         [](TcpClient &c, const QStringList &f) {
             emit c.registerResult(true, fieldOr(f, 1, QStringLiteral("Registrasi berhasil")));
         }},
        {QStringLiteral("REGISTER_FAILED"),
         [](TcpClient &c, const QStringList &f) {
             emit c.registerResult(false, fieldOr(f, 1, QStringLiteral("Registrasi gagal")));
         }},
        {QStringLiteral("ERROR"),
         [](TcpClient &c, const QStringList &f) {
             emit c.errorOccurred(fieldOr(f, 1, QStringLiteral("Server error")));
         }},

        // Rooms; the key always comes before the join result.
        {QStringLiteral("ROOMS"),
         [](TcpClient &c, const QStringList &f) { emit c.roomListReceived(parseRoomList(f)); }},
        {QStringLiteral("JOIN_OK"),
         [](TcpClient &c, const QStringList &f) {
             qDebug() << "[TCP] JOIN room:" << f.value(1);
             if (!f.value(2).isEmpty())
                 emit c.roomKeyReceived(f.value(2));
             emit c.joinRoomResult(true, f.value(1));
         }},
        {QStringLiteral("JOIN_FAILED"),
         [](TcpClient &c, const QStringList &f) {
             emit c.joinRoomResult(false, fieldOr(f, 1, QStringLiteral("Gagal join room")));
         }},
        {QStringLiteral("LEAVE_OK"),
         [](TcpClient &c, const QStringList &) { emit c.leaveRoomResult(true, QString()); }},
        {QStringLiteral("MOVED"),
         [](TcpClient &c, const QStringList &f) {
             if (!f.value(3).isEmpty())
                 emit c.roomKeyReceived(f.value(3));
             emit c.joinRoomResult(true, f.value(1));
         }},

        // Transmission
        {QStringLiteral("TX_START_OK"), [](TcpClient &c, const QStringList &) { emit c.transmitStarted(); }},
        {QStringLiteral("TX_START_FAILED"),
         [](TcpClient &c, const QStringList &f) {
             emit c.transmitFailed(fieldOr(f, 1, QStringLiteral("TX gagal")));
         }},
        {QStringLiteral("TX_STOP_OK"), [](TcpClient &c, const QStringList &) { emit c.transmitStopped(); }},

        // Lists and records
        {QStringLiteral("USER_LIST"),
         [](TcpClient &c, const QStringList &f) {
             c.m_userListRoom = f.value(1);
             emit c.roomUsersReceived(parseRoomUsers(f));
         }},
        {QStringLiteral("ONLINE_USERS"),
         [](TcpClient &c, const QStringList &f) { emit c.onlineUsersReceived(parseOnlineUsers(f)); }},
        {QStringLiteral("ADMIN_ALL_USERS"),
         [](TcpClient &c, const QStringList &f) { emit c.allUsersReceived(parseRecordArray(f)); }},
        {QStringLiteral("ADMIN_GET_ALL_USERS"),
         [](TcpClient &c, const QStringList &f) { emit c.allUsersReceived(parseRecordArray(f)); }},
        {QStringLiteral("ADMIN_PENDING"),
         [](TcpClient &c, const QStringList &f) { emit c.pendingUsersReceived(parseRecordArray(f)); }},
        {QStringLiteral("ANNOUNCEMENTS"),
         [](TcpClient &c, const QStringList &f) { emit c.announcementsListReceived(parseRecordArray(f)); }},
        {QStringLiteral("USER_INFO"),
         [](TcpClient &c, const QStringList &f) {
             if (const auto record = parseRecord(f.value(1)))
                 emit c.userInfoReceived(*record);
         }},
        {QStringLiteral("SERVER_INFO"),
         [](TcpClient &c, const QStringList &f) {
             if (const auto record = parseRecord(f.value(1)))
                 emit c.serverInfoReceived(*record);
         }},
        {QStringLiteral("ANNOUNCEMENT"),
         [](TcpClient &c, const QStringList &f) {
             if (const auto record = parseRecord(f.value(1)))
                 emit c.announcementReceived(*record);
         }},
        {QStringLiteral("USER_INFO_RESULT"),
         [](TcpClient &c, const QStringList &f) {
             if (const auto record = parseRecord(payloadAfterKeyword(f)))
                 emit c.userInfoReceived(*record);
         }},
        {QStringLiteral("USER_PROFILE"),
         [](TcpClient &c, const QStringList &f) {
             if (const auto record = parseRecord(payloadAfterKeyword(f)))
                 emit c.userProfileReceived(*record);
         }},
        {QStringLiteral("AUDIO_QUALITY"),
         [](TcpClient &c, const QStringList &f) {
             if (const auto quality = parseAudioQuality(f))
                 emit c.audioQualityReceived(*quality);
         }},

        // Own account
        {QStringLiteral("USER_CHANGE_PASSWORD_OK"),
         [](TcpClient &c, const QStringList &) {
             qDebug() << "[TCP] Password berubah";
             emit c.userPasswordChanged(true, QStringLiteral("Password berhasil diubah"));
         }},
        {QStringLiteral("USER_CHANGE_PASSWORD_FAIL"),
         [](TcpClient &c, const QStringList &f) {
             const QString message = joinedFrom(f, 1, QStringLiteral("Gagal"));
             qDebug() << "[TCP] Password gagal diubah:" << message;
             emit c.userPasswordChanged(false, message);
         }},
        {QStringLiteral("USER_REQUEST_HWID_RESET_OK"),
         [](TcpClient &, const QStringList &) { qDebug() << "[TCP] Permintaan reset HWID Terkirim"; }},
        {QStringLiteral("MUTED"),
         [](TcpClient &c, const QStringList &f) {
             emit c.adminMuted(f.value(1) == QLatin1String("1"), joinedFrom(f, 2, QString()));
         }},
        {QStringLiteral("KICKED"),
         [](TcpClient &c, const QStringList &f) {
             const QString reason = joinedFrom(f, 1, QStringLiteral("Dikeluarkan oleh admin"));
             emit c.kicked(reason);
             emit c.errorOccurred(QStringLiteral("KICKED: ") + reason);
             c.disconnectFromServer();
         }},
        {QStringLiteral("BANNED"),
         [](TcpClient &c, const QStringList &f) {
             const QString reason = joinedFrom(f, 1, QStringLiteral("Akun dibanned oleh admin"));
             emit c.banned(reason);
             emit c.errorOccurred(QStringLiteral("BANNED: ") + reason);
             c.disconnectFromServer();
         }},

        // Administrator notices with their own payloads
        {QStringLiteral("ADMIN_NOTIFICATION"),
         [](TcpClient &c, const QStringList &f) {
             if (f.size() >= 4 && f.at(1) == QLatin1String("HWID_RESET_REQUEST"))
                 emit c.adminNotification(f.at(1), f.at(2) + QLatin1Char(':') + f.at(3));
         }},
        {QStringLiteral("ADMIN_MUTE_OK"),
         [](TcpClient &c, const QStringList &f) {
             const int id = f.value(1).toInt();
             const bool muted = f.value(2) == QLatin1String("1");
             qInfo() << "[TCP] Admin mute/unmute OK — uid:" << id << "muted:" << muted;
             emit c.adminMuteStatusChanged(id, muted);
             c.requestListsAfter(ListEvent::AccountsChanged);
         }},
        {QStringLiteral("ADMIN_RESET_HWID_OK"),
         [](TcpClient &c, const QStringList &f) {
             emit c.hwidReset(f.value(1));
             c.requestListsAfter(ListEvent::AccountsChanged);
         }},
    };

    const auto handler = handlers.constFind(keyword);
    if (handler != handlers.constEnd()) {
        (*handler)(*this, f);
        return;
    }
    if (const Confirmation *row = findConfirmation(keyword)) {
        QDebug log = row->info ? qInfo() : qDebug();
        log << row->log;
        if (row->logsField1)
            log << f.value(1);
        if (row->then)
            requestListsAfter(*row->then);
        return;
    }
    qDebug() << "[TCP] Unknown command:" << keyword;
}
