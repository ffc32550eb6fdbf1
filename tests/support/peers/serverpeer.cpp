/*
 * Plays the central server in memory: it accepts TCP clients, splits their bytes into lines,
 * records each line and answers it from lists of accounts, rooms and members. Data runs from
 * onReadyRead() through handleLine() to answer(), which hands over to the do...() methods. An
 * account is who may log in, a connection is one socket, and a member is an account's or virtual
 * talker's presence in a room; user ids and connection indexes tie them together. Changes to a
 * room go out as a fresh user list, and signals report them to the program. Tests steer it with
 * setters and wait methods that run the event loop.
 */
#include "tests/support/peers/serverpeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Each byte is drawn from 0 to 255 by the system's generator; tokens and keys are made from these.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    for (char &b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// The login answer writes the administrator field as a word, while flag() writes the other yes/no
// fields as 1 or 0.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

struct AudioPreset
{
    const char *name;
    int bitrate;
    int sampleRate;
    int frameMs;
    int complexity;
};

// ADMIN_SET_AUDIO_QUALITY looks a preset up by name and sends its figures in the order of these
// columns.
const AudioPreset kPresets[] = {
    {"low", 16000, 16000, 20, 3},
    {"standard", 32000, 48000, 20, 5},
    {"high", 64000, 48000, 20, 8},
};

} // namespace

// Splits at spaces but keeps a quoted part whole, without its quotes. For "Ruang Satu" 1 the
// opening quote is at 0 and the closing one at 11, so ten characters are taken and the scan goes
// on at 12, giving two arguments. An empty pair of quotes yields an empty argument, while extra
// spaces yield none.
QStringList splitServerArgs(const QString &text)
{
    QStringList args;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        if (text.at(i) == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        QString arg;
        if (text.at(i) == QLatin1Char('"')) {
            const int end = text.indexOf(QLatin1Char('"'), i + 1);
            // A quote that is never closed takes the rest of the text; i then lands past n and
            // ends the loop.
            const int stop = end < 0 ? n : end;
            arg = text.mid(i + 1, stop - i - 1);
            i = stop + 1;
        } else {
            // A quote inside an unquoted word has no special meaning and stays in the argument.
            int end = text.indexOf(QLatin1Char(' '), i);
            if (end < 0)
                end = n;
            arg = text.mid(i, end - i);
            i = end;
        }
        args << arg;
    }
    return args;
}

// Makes a line fit for a log. LOGIN loses its third word only, so the callsign and device id
// remain readable. For ADMIN_RESET_PASSWORD everything after the id is replaced, because a quoted
// password may contain spaces: the words of 17 "a b" become 17 ***.
QString maskServerLine(const QString &line)
{
    QStringList words = line.split(QLatin1Char(' '));
    if (words.value(0) == QLatin1String("LOGIN") && words.size() >= 3)
        words[2] = QStringLiteral("***");
    else if (words.value(0) == QLatin1String("ADMIN_RESET_PASSWORD") && words.size() >= 3)
        return words.mid(0, 2).join(QLatin1Char(' ')) + QStringLiteral(" ***");
    return words.join(QLatin1Char(' '));
}

// Writes the members by column, not by row: the n-th entry of each comma list belongs to the same
// member. Two approved, unmuted members with the second talking give
// USER_LIST|Lobby|17,900|YB1ABC,YC2XYZ|YB1ABC,YC2XYZ|RX,TX|1,1|0,0. The columns must keep equal
// length, so each loop pass adds one entry to all six.
QString buildUserListLine(const QString &room, const std::vector<ServerPeerMember> &members)
{
    QStringList ids, callsigns, names, tx, approved, muted;
    for (const ServerPeerMember &m : members) {
        ids << QString::number(m.userId);
        callsigns << m.callsign;
        // An empty entry would be dropped by the client and shift the column.
        names << (m.name.isEmpty() ? m.callsign : m.name);
        tx << (m.transmitting ? QStringLiteral("TX") : QStringLiteral("RX"));
        approved << flag(m.approved);
        muted << flag(m.muted);
    }
    const QString comma = QStringLiteral(",");
    return QStringList{
        QStringLiteral("USER_LIST"), room,           ids.join(comma),      callsigns.join(comma),
        names.join(comma),           tx.join(comma), approved.join(comma), muted.join(comma)}
        .join(QLatin1Char('|'));
}

// Starts with one room; its key is made when it is first asked for.
ServerPeer::ServerPeer(QObject *parent) : QObject(parent), m_rooms{QStringLiteral("Lobby")}
{
    connect(&m_server, &QTcpServer::newConnection, this, &ServerPeer::onNewConnection);
}

ServerPeer::~ServerPeer()
{
    for (Connection &c : m_connections) {
        if (c.socket) {
            // abort() emits disconnected at once. Without cutting the connection first,
            // onDisconnected() would send user lists and emit signals from an object being
            // destroyed.
            c.socket->disconnect(this);
            c.socket->abort();
        }
    }
}

QHostAddress ServerPeer::uniqueLoopbackAddress()
{
    // 127.x.y.z from the process id and a random byte: all of 127/8 is local.
    const quint32 pid = quint32(QCoreApplication::applicationPid());
    // The upper bound is exclusive, so the last byte is 1 to 254 and avoids 0 and 255.
    const quint32 r = QRandomGenerator::global()->bounded(1u, 255u);
    // Only the low 16 bits of the process id are used: 4660 is 0x1234 and gives 127.18.52.r.
    return QHostAddress((127u << 24) | (((pid >> 8) & 0xff) << 16) | ((pid & 0xff) << 8) | r);
}

bool ServerPeer::listen(quint16 port)
{
    if (!m_server.listen(m_host, port))
        return false;
    // With port 0 the system picks one; the number is kept so that resumeListening() comes back on
    // the same port.
    m_port = m_server.serverPort();
    return true;
}

// Refuses new clients only; connections already accepted stay open until dropConnections() or the
// client ends them.
void ServerPeer::stopListening()
{
    m_server.close();
}

bool ServerPeer::resumeListening()
{
    return m_server.isListening() || m_server.listen(m_host, m_port);
}

// Stores the exceptions: a keyword switched off is still recorded and signalled by handleLine(),
// but gets no reply and changes no state.
void ServerPeer::setAutoAnswer(const QString &keyword, bool enabled)
{
    if (enabled)
        m_noAnswer.remove(keyword);
    else
        m_noAnswer.insert(keyword);
}

// An empty hwid lets the account log in from any device. The user id should be unique and not 0,
// since lookups take the first match and 0 marks a connection that has not logged in.
void ServerPeer::addAccount(const QString &callsign, const QString &password, const QString &hwid, bool admin,
                            int userId)
{
    ServerPeerAccount a;
    a.callsign = callsign.toUpper();
    a.password = password;
    a.hwid = hwid;
    a.admin = admin;
    a.userId = userId;
    // Fills the profile keys that the login answer and the account records read; until changed,
    // the name is the callsign.
    a.details = QJsonObject{{"name", a.callsign},
                            {"gateway_name", ""},
                            {"status", "active"},
                            {"responsible_name", ""},
                            {"responsible_callsign", ""},
                            {"frequency", ""},
                            {"location", ""},
                            {"email", ""},
                            {"whatsapp", ""},
                            {"license_expiry", ""}};
    m_accounts.push_back(a);
}

const ServerPeerAccount *ServerPeer::account(int userId) const
{
    for (const ServerPeerAccount &a : m_accounts)
        if (a.userId == userId)
            return &a;
    return nullptr;
}

// Reuses the const search; the cast is sound because this object is not const here. The pointer
// leads into m_accounts, so don't hold it across adding or deleting an account.
ServerPeerAccount *ServerPeer::findAccount(int userId)
{
    return const_cast<ServerPeerAccount *>(account(userId));
}

ServerPeerAccount *ServerPeer::findAccount(const QString &callsign)
{
    for (ServerPeerAccount &a : m_accounts)
        if (a.callsign.compare(callsign, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

void ServerPeer::setAccountDetail(int userId, const QString &key, const QJsonValue &value)
{
    if (ServerPeerAccount *a = findAccount(userId))
        a->details.insert(key, value);
}

QString ServerPeer::tokenFor(int userId) const
{
    return m_tokens.value(userId);
}

// Replaces the list only. Keys and members stay, and a new room gets its key on first use.
void ServerPeer::setRooms(const QStringList &rooms)
{
    m_rooms = rooms;
}

void ServerPeer::ensureRoom(const QString &room)
{
    if (!m_rooms.contains(room))
        m_rooms << room;
    if (!m_roomKeys.contains(room))
        m_roomKeys.insert(room, QString::fromLatin1(randomBytes(32).toBase64()));
}

// Decodes the same text that clients receive in JOIN_OK and MOVED, so a text set with
// setRoomKeyText() changes both sides alike.
QByteArray ServerPeer::roomKey(const QString &room)
{
    return QByteArray::fromBase64(roomKeyText(room).toLatin1());
}

// Creates the key on first demand and then returns the same one. The 32 random bytes become 44
// Base64 characters.
QString ServerPeer::roomKeyText(const QString &room)
{
    if (!m_roomKeys.contains(room))
        m_roomKeys.insert(room, QString::fromLatin1(randomBytes(32).toBase64()));
    return m_roomKeys.value(room);
}

void ServerPeer::setRoomKeyText(const QString &room, const QString &text)
{
    m_roomKeys.insert(room, text);
}

// Returns copies in the order of joining, so a caller can go on using them when m_members changes.
std::vector<ServerPeerMember> ServerPeer::members(const QString &room) const
{
    std::vector<ServerPeerMember> result;
    for (const ServerPeerMember &m : m_members)
        if (m.room == room)
            result.push_back(m);
    return result;
}

// The pointer leads into m_members and must not be used after placeMember() or removeMember().
ServerPeerMember *ServerPeer::findMember(int userId)
{
    for (ServerPeerMember &m : m_members)
        if (m.userId == userId)
            return &m;
    return nullptr;
}

QString ServerPeer::roomOf(int userId) const
{
    for (const ServerPeerMember &m : m_members)
        if (m.userId == userId)
            return m.room;
    return QString();
}

bool ServerPeer::isTransmitting(int userId) const
{
    for (const ServerPeerMember &m : m_members)
        if (m.userId == userId)
            return m.transmitting;
    return false;
}

// A virtual member has no socket behind it, which shows in its negative connection index. It is
// listed like others, but is sent nothing, and setTalking() moves its state.
void ServerPeer::addVirtualMember(const QString &room, const QString &callsign, int userId,
                                  const QString &name)
{
    ensureRoom(room);
    ServerPeerMember m;
    m.userId = userId;
    m.callsign = callsign.toUpper();
    m.name = name.isEmpty() ? m.callsign : name;
    m.room = room;
    placeMember(m);
    sendUserList(room);
    emit memberRoomChanged(userId, room);
}

// Acts on virtual members only; a real client changes its state with TX_START and TX_STOP. Asking
// for the state it is already in does nothing, so no second user list or signal goes out.
void ServerPeer::setTalking(const QString &callsign, bool talking)
{
    for (ServerPeerMember &m : m_members) {
        if (m.connection < 0 && m.callsign.compare(callsign, Qt::CaseInsensitive) == 0 &&
            m.transmitting != talking) {
            m.transmitting = talking;
            // Room and id are copied before the signal, because a slot may change m_members and
            // leave m dangling. For the same reason the loop ends right after it.
            const QString room = m.room;
            const int userId = m.userId;
            sendUserList(room);
            emit talkingChanged(room, userId, talking);
            return;
        }
    }
}

// Copies the account's flags into the member, so a mute set earlier applies again at the next
// join. Later changes to the account must be written to both, as ADMIN_MUTE does.
ServerPeerMember ServerPeer::memberFor(const ServerPeerAccount &account, const QString &room, int connection)
{
    ServerPeerMember m;
    m.userId = account.userId;
    m.callsign = account.callsign;
    m.name = account.details.value("name").toString();
    m.room = room;
    m.approved = account.approved;
    m.muted = account.muted;
    m.connection = connection;
    return m;
}

// Taken by value, so the entry stays valid even if the caller built it from one that is erased
// here. Sends no list and emits no signal; callers do both.
void ServerPeer::placeMember(ServerPeerMember member)
{
    // One entry per account: joining elsewhere moves it to the end of the new room.
    m_members.erase(std::remove_if(m_members.begin(), m_members.end(),
                                   [&](const ServerPeerMember &m) { return m.userId == member.userId; }),
                    m_members.end());
    m_members.push_back(std::move(member));
}

// Removes the member held by this connection and returns its room, or an empty string when there
// was none. The search is by connection, not by user: if the account has since joined through
// another connection, closing the old one leaves the new membership alone. The caller must send
// the user list of the returned room.
QString ServerPeer::removeMember(int connection)
{
    auto it = std::find_if(m_members.begin(), m_members.end(),
                           [&](const ServerPeerMember &m) { return m.connection == connection; });
    if (it == m_members.end())
        return QString();
    const ServerPeerMember old = *it;
    m_members.erase(it);
    // An over ends before the member leaves, so listeners see talking turn false while the room is
    // still named; the empty room follows.
    if (old.transmitting)
        emit talkingChanged(old.room, old.userId, false);
    emit memberRoomChanged(old.userId, QString());
    return old.room;
}

// Goes to the room's own members only. Virtual members appear in the line but have no connection
// to write to.
void ServerPeer::sendUserList(const QString &room)
{
    const std::vector<ServerPeerMember> list = members(room);
    const QString line = buildUserListLine(room, list);
    for (const ServerPeerMember &m : list)
        if (m.connection >= 0)
            reply(m.connection, line);
}

// Entries of closed connections stay in the list, so this can be lower than connectionCount().
int ServerPeer::openConnectionCount() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const Connection &c) { return c.open; }));
}

bool ServerPeer::isConnectionOpen(int connection) const
{
    return connection >= 0 && connection < connectionCount() && m_connections[connection].open;
}

// Lines of all connections in order of arrival; the overload with an index gives those of one
// connection.
QStringList ServerPeer::lines() const
{
    QStringList result;
    for (const auto &entry : m_allLines)
        result << entry.second;
    return result;
}

QStringList ServerPeer::lines(int connection) const
{
    if (connection < 0 || connection >= connectionCount())
        return {};
    return m_connections[connection].lines;
}

QByteArray ServerPeer::rawBytes(int connection) const
{
    if (connection < 0 || connection >= connectionCount())
        return {};
    return m_connections[connection].raw;
}

int ServerPeer::userIdOf(int connection) const
{
    if (connection < 0 || connection >= connectionCount())
        return 0;
    return m_connections[connection].userId;
}

// A closed connection keeps its user id, so the open flag has to be checked too. With several open
// logins of one account the oldest is returned.
int ServerPeer::connectionOf(int userId) const
{
    for (int i = 0; i < connectionCount(); ++i)
        if (m_connections[i].open && m_connections[i].userId == userId)
            return i;
    return -1;
}

void ServerPeer::send(int connection, const QString &line)
{
    reply(connection, line);
}

// Bytes go out as given, without a line feed, so a test can send partial or malformed lines. An
// index out of range or a closed connection is ignored, which lets the broadcasts walk over every
// entry.
void ServerPeer::sendRaw(int connection, const QByteArray &bytes)
{
    if (connection < 0 || connection >= connectionCount())
        return;
    Connection &c = m_connections[connection];
    if (c.open && c.socket)
        c.socket->write(bytes);
}

void ServerPeer::sendToAll(const QString &line)
{
    for (int i = 0; i < connectionCount(); ++i)
        reply(i, line);
}

void ServerPeer::reply(int index, const QString &line)
{
    sendRaw(index, (line + QLatin1Char('\n')).toUtf8());
}

// abort() runs onDisconnected() within the loop. That marks the entry closed but does not remove
// it, so the indexes stay valid.
void ServerPeer::dropConnections()
{
    for (int i = 0; i < connectionCount(); ++i)
        if (m_connections[i].open && m_connections[i].socket)
            m_connections[i].socket->abort();
}

// Runs the event loop in steps of 5 ms, since sockets deliver nothing while the caller blocks. The
// condition is tested before the clock, so a timeout of 0 still checks once.
bool ServerPeer::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Matches by prefix and moves a shared mark behind the match. After LOGIN, ROOMS and JOIN, a wait
// for JOIN sets the mark to 3, so a following wait for ROOMS needs a new one. Wait for lines in
// the order they are expected; a timeout leaves the mark where it was.
bool ServerPeer::waitForLine(const QString &exactOrPrefix, int timeoutMs)
{
    return waitUntil(
        [&] {
            for (int i = m_waitMark; i < m_allLines.size(); ++i) {
                if (m_allLines[i].second.startsWith(exactOrPrefix)) {
                    m_waitMark = i + 1;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// Counts every connection accepted so far, including closed ones, so a reconnect is awaited with a
// count one higher.
bool ServerPeer::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

void ServerPeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Takes the socket over from the listening server, so its lifetime follows this object and
        // onDisconnected().
        socket->setParent(this);
        // The position in m_connections serves as the connection's lasting number. The lambdas
        // below capture it, so entries must not be removed or reordered.
        const int index = connectionCount();
        Connection c;
        c.socket = socket;
        m_connections.push_back(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { onReadyRead(index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] { onDisconnected(index); });
        emit connectionAccepted(index);
        if (m_greeting && !m_silent)
            reply(index, QStringLiteral("ROIP SERVER READY"));
    }
}

// A read may bring half a line or several. From "PING\r\nJO" the line PING is handled, with its
// carriage return trimmed, and "JO" waits for the rest. The raw copy keeps all bytes unchanged;
// blank lines are skipped.
void ServerPeer::onReadyRead(int index)
{
    Connection &c = m_connections[index];
    if (!c.socket)
        return;
    const QByteArray data = c.socket->readAll();
    c.raw += data;
    c.buffer += data;
    int end;
    while ((end = m_connections[index].buffer.indexOf('\n')) >= 0) {
        // The entry is looked up anew on each pass, because handling a line emits signals and may
        // change m_connections.
        QByteArray &buffer = m_connections[index].buffer;
        const QString line = QString::fromUtf8(buffer.left(end)).trimmed();
        buffer.remove(0, end + 1);
        if (!line.isEmpty())
            handleLine(index, line);
        // QUIT or a slot may have closed the connection; lines still in the buffer are then left
        // unhandled.
        if (!m_connections[index].open)
            break;
    }
}

void ServerPeer::onDisconnected(int index)
{
    Connection &c = m_connections[index];
    if (!c.open)
        return;
    // Cleared first, so that a repeated signal returns above and nothing more is written to this
    // socket.
    c.open = false;
    const QString room = removeMember(index);
    if (!room.isEmpty())
        sendUserList(room);
    // The socket is still emitting its signal here, so it may only be deleted later, from the
    // event loop.
    c.socket->deleteLater();
    c.socket = nullptr;
    emit connectionClosed(index);
}

// Records and signals the line before answering, so even a muted server shows what it was sent,
// and a slot sees the state from before the command. The keyword ends at the first space: TX_START
// "Lobby" gives TX_START and the quoted rest.
void ServerPeer::handleLine(int index, const QString &line)
{
    m_connections[index].lines << line;
    m_allLines.append(qMakePair(index, line));
    emit lineReceived(line);
    const int space = line.indexOf(QLatin1Char(' '));
    const QString keyword = space < 0 ? line : line.left(space);
    if (m_silent || m_noAnswer.contains(keyword))
        return;
    answer(index, keyword, space < 0 ? QString() : line.mid(space + 1));
}

// PING, QUIT, LOGIN and ROOMS work without a login; everything after them needs an account. The
// methods called below that check rely on it and use loggedInAccount() without testing for null.
void ServerPeer::answer(int index, const QString &keyword, const QString &args)
{
    if (keyword == QLatin1String("PING"))
        return reply(index, QStringLiteral("PONG"));
    if (keyword == QLatin1String("QUIT")) {
        // Kept in a local variable because disconnecting can run onDisconnected() at once, which
        // clears the entry's pointer. Replies still queued are written before the socket closes.
        if (QTcpSocket *s = m_connections[index].socket)
            s->disconnectFromHost();
        return;
    }
    if (keyword == QLatin1String("LOGIN"))
        return doLogin(index, args.split(QLatin1Char(' ')));
    if (keyword == QLatin1String("ROOMS"))
        return reply(index, QStringLiteral("ROOMS|") + m_rooms.join(QLatin1Char(',')));

    ServerPeerAccount *self = loggedInAccount(index);
    if (!self)
        return reply(index, QStringLiteral("ERROR|Belum login"));
    if (keyword == QLatin1String("JOIN"))
        return doJoin(index, args);
    if (keyword == QLatin1String("LEAVE"))
        return doLeave(index);
    if (keyword == QLatin1String("TX_START") || keyword == QLatin1String("TX_STOP"))
        return doTransmit(index, keyword, splitServerArgs(args));
    if (keyword == QLatin1String("ONLINE_USERS"))
        return reply(index, onlineUsersLine());
    if (keyword == QLatin1String("USER_GET_INFO")) {
        ServerPeerAccount *target = findAccount(args.trimmed());
        if (!target)
            return reply(index, QStringLiteral("ERROR|User tidak ditemukan"));
        if (target != self && !self->admin)
            return reply(index, QStringLiteral("ERROR|Akses ditolak"));
        // A copy, so the id and callsign are added to the reply only and not to the stored
        // profile.
        QJsonObject record = target->details;
        record.insert("id", target->userId);
        record.insert("callsign", target->callsign);
        return reply(index, QStringLiteral("USER_INFO|") +
                                QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    }
    // doAdmin() returns false for a keyword it doesn't know, which then gets the general error
    // below.
    if (keyword.startsWith(QLatin1String("ADMIN_")) && doAdmin(index, keyword, args))
        return;
    reply(index, QStringLiteral("ERROR|Perintah tidak dikenal: ") + keyword);
}

// Looks the account up afresh for each command. After ADMIN_DELETE_USER it returns null, so a
// connection still open is treated as not logged in.
ServerPeerAccount *ServerPeer::loggedInAccount(int index)
{
    const int userId = m_connections[index].userId;
    return userId == 0 ? nullptr : findAccount(userId);
}

// Arguments are callsign, password and an optional device id, split at single spaces; quotes are
// not interpreted here. The checks run in order and the first that fails is answered, leaving an
// earlier login on this connection untouched.
void ServerPeer::doLogin(int index, const QStringList &args)
{
    if (args.size() < 2 || args.size() > 3)
        return reply(index, QStringLiteral("LOGIN_FAILED|Format LOGIN salah"));
    ServerPeerAccount *a = findAccount(args[0]);
    if (!a || a->password != args[1])
        return reply(index, QStringLiteral("LOGIN_FAILED|Callsign atau password salah"));
    if (!a->hwid.isEmpty() && a->hwid != args.value(2))
        return reply(index, QStringLiteral("LOGIN_FAILED|Perangkat tidak terdaftar untuk akun ini"));
    if (!a->approved)
        return reply(index, QStringLiteral("LOGIN_FAILED|Akun belum disetujui admin"));

    // A second login on the same connection may be for another account, so the former member
    // leaves its room first.
    const QString oldRoom = removeMember(index);
    if (!oldRoom.isEmpty())
        sendUserList(oldRoom);
    const QString token = QString::fromLatin1(randomBytes(16).toHex());
    m_tokens.insert(a->userId, token);
    m_connections[index].userId = a->userId;
    const QJsonObject &d = a->details;
    // Sixteen fields read by position, so an entry must neither be dropped nor moved. The token is
    // 32 hex digits, and the last field holds 32 fresh random bytes as Base64.
    const QStringList fields{QStringLiteral("LOGIN_OK"),
                             token,
                             a->callsign,
                             boolText(a->admin),
                             QString::number(a->userId),
                             d.value("name").toString(),
                             d.value("gateway_name").toString(),
                             flag(a->approved),
                             d.value("status").toString(),
                             d.value("location").toString(),
                             d.value("frequency").toString(),
                             d.value("email").toString(),
                             d.value("whatsapp").toString(),
                             d.value("license_expiry").toString(),
                             d.value("responsible_callsign").toString(),
                             QString::fromLatin1(randomBytes(32).toBase64())};
    reply(index, fields.join(QLatin1Char('|')));
    emit loggedIn(a->userId, token);
}

// The argument is the rest of the line as it stands, so a room name may contain spaces and needs
// no quotes.
void ServerPeer::doJoin(int index, const QString &room)
{
    if (room.isEmpty())
        return reply(index, QStringLiteral("JOIN_FAILED|Nama room kosong"));
    if (!m_rooms.contains(room))
        return reply(index, QStringLiteral("JOIN_FAILED|Room tidak ditemukan"));
    // Leaving first ends an over in progress. When the client rejoins the same room, the list sent
    // at the end is enough, so the old room gets none here.
    const QString oldRoom = removeMember(index);
    if (!oldRoom.isEmpty() && oldRoom != room)
        sendUserList(oldRoom);
    const ServerPeerMember m = memberFor(*loggedInAccount(index), room, index);
    placeMember(m);
    // The client gets the room's key before the user list, and the list already includes the
    // client itself.
    reply(index, QStringLiteral("JOIN_OK|%1|%2").arg(room, roomKeyText(room)));
    sendUserList(room);
    emit memberRoomChanged(m.userId, room);
}

// Answers LEAVE_OK even when the client was in no room. The user list goes to those who remain.
void ServerPeer::doLeave(int index)
{
    const QString oldRoom = removeMember(index);
    reply(index, QStringLiteral("LEAVE_OK"));
    if (!oldRoom.isEmpty())
        sendUserList(oldRoom);
}

// Accepts the command only from the connection that holds the membership and only for its current
// room. Muting blocks a start but not a stop, so a muted member can still end its over.
void ServerPeer::doTransmit(int index, const QString &keyword, const QStringList &args)
{
    const bool start = keyword == QLatin1String("TX_START");
    ServerPeerMember *m = findMember(m_connections[index].userId);
    if (!m || m->connection != index || m->room != args.value(0))
        return reply(index, start ? QStringLiteral("TX_START_FAILED|Tidak berada di room ini")
                                  : QStringLiteral("ERROR|Tidak berada di room ini"));
    if (start && m->muted)
        return reply(index, QStringLiteral("TX_START_FAILED|Anda di-mute oleh admin"));
    reply(index, start ? QStringLiteral("TX_START_OK") : QStringLiteral("TX_STOP_OK"));
    // A repeated TX_START or TX_STOP is confirmed, but causes no new list or signal.
    if (m->transmitting == start)
        return;
    m->transmitting = start;
    // Copied because a slot may change m_members, after which m can no longer be used.
    const QString room = m->room;
    const int userId = m->userId;
    sendUserList(room);
    emit talkingChanged(room, userId, start);
}

// The profile plus the account's id and flags; the password is left out. With pendingOnly,
// approved accounts are skipped.
QString ServerPeer::accountsJson(bool pendingOnly) const
{
    QJsonArray list;
    for (const ServerPeerAccount &a : m_accounts) {
        if (pendingOnly && a.approved)
            continue;
        QJsonObject record = a.details;
        record.insert("id", a.userId);
        record.insert("callsign", a.callsign);
        record.insert("approved", a.approved);
        record.insert("is_admin", a.admin);
        record.insert("registered_hwid", a.hwid);
        list.append(record);
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// Entries are separated by semicolons, their five fields by commas: id, callsign, name, room,
// administrator. A virtual member without an account counts as no administrator.
QString ServerPeer::onlineUsersLine() const
{
    QStringList entries;
    for (const ServerPeerMember &m : m_members) {
        const ServerPeerAccount *a = account(m.userId);
        entries << QStringList{QString::number(m.userId), m.callsign, m.name, m.room,
                               a && a->admin ? QStringLiteral("True") : QStringLiteral("False")}
                       .join(QLatin1Char(','));
    }
    // Logged-in connections outside any room are online too.
    for (const Connection &c : m_connections) {
        // Accounts with a room were listed above; skipping them keeps them from appearing twice.
        if (!c.open || c.userId == 0 || roomOf(c.userId).size())
            continue;
        const ServerPeerAccount *a = account(c.userId);
        if (!a)
            continue;
        entries << QStringList{QString::number(a->userId), a->callsign, a->details.value("name").toString(),
                               QString(), a->admin ? QStringLiteral("True") : QStringLiteral("False")}
                       .join(QLatin1Char(','));
    }
    return QStringLiteral("ONLINE_USERS|") + entries.join(QLatin1Char(';'));
}

// Returns true when the keyword was handled, including when it was refused, and false only when it
// is unknown.
bool ServerPeer::doAdmin(int index, const QString &keyword, const QString &argText)
{
    ServerPeerAccount *self = loggedInAccount(index);
    // Comes before the administrator check because ordinary accounts may use it on themselves;
    // doUpdateUser() checks the rights itself.
    if (keyword == QLatin1String("ADMIN_UPDATE_USER")) {
        doUpdateUser(index, splitServerArgs(argText));
        return true;
    }
    static const QStringList known{"ADMIN_GET_ALL_USERS",  "ADMIN_PENDING",
                                   "ADMIN_APPROVE_USER",   "ADMIN_UNAPPROVE_USER",
                                   "ADMIN_RESET_HWID",     "ADMIN_KICK",
                                   "ADMIN_MOVE",           "ADMIN_MUTE",
                                   "ADMIN_DELETE_USER",    "ADMIN_CREATE_ROOM",
                                   "ADMIN_DELETE_ROOM",    "ADMIN_EDIT_ROOM",
                                   "ADMIN_SET_ROOM_ORDER", "ADMIN_SET_AUDIO_QUALITY",
                                   "ADMIN_RESET_PASSWORD"};
    if (!known.contains(keyword))
        return false;
    if (!self->admin) {
        reply(index, QStringLiteral("ERROR|Akses ditolak"));
        return true;
    }

    // Returns true so that a branch can refuse and leave as "handled" in one statement.
    const auto refuse = [&](const QString &why) {
        reply(index, QStringLiteral("ERROR|") + why);
        return true;
    };
    const QStringList args = splitServerArgs(argText);
    if (keyword == QLatin1String("ADMIN_GET_ALL_USERS"))
        reply(index, QStringLiteral("ADMIN_ALL_USERS|") + accountsJson(false));
    else if (keyword == QLatin1String("ADMIN_PENDING"))
        reply(index, QStringLiteral("ADMIN_PENDING|") + accountsJson(true));
    else if (keyword == QLatin1String("ADMIN_RESET_HWID")) {
        // Takes a callsign, unlike the commands at the end that take an id. With the device id
        // cleared, doLogin() accepts any device.
        ServerPeerAccount *target = findAccount(args.value(0));
        if (!target)
            return refuse(QStringLiteral("User tidak ditemukan"));
        target->hwid.clear();
        reply(index, QStringLiteral("ADMIN_RESET_HWID_OK|") + target->callsign);
    } else if (keyword == QLatin1String("ADMIN_CREATE_ROOM")) {
        const QString room = args.value(0);
        if (room.isEmpty() || m_rooms.contains(room))
            return refuse(QStringLiteral("Room sudah ada"));
        ensureRoom(room);
        reply(index, QStringLiteral("ADMIN_CREATE_ROOM_OK|") + room);
    } else if (keyword == QLatin1String("ADMIN_DELETE_ROOM")) {
        const QString room = args.value(0);
        if (!m_rooms.removeOne(room))
            return refuse(QStringLiteral("Room tidak ditemukan"));
        reply(index, QStringLiteral("ADMIN_DELETE_ROOM_OK|") + room);
    } else if (keyword == QLatin1String("ADMIN_EDIT_ROOM")) {
        const QString from = args.value(0), to = args.value(1);
        const int at = m_rooms.indexOf(from);
        // Renaming a room to its own name is allowed; any other name already in use is refused.
        if (at < 0 || to.isEmpty() || (to != from && m_rooms.contains(to)))
            return refuse(QStringLiteral("Room tidak valid"));
        m_rooms[at] = to;
        // The renamed room keeps its key, so members who joined under the old name can go on using
        // the one they have.
        m_roomKeys.insert(to, roomKeyText(from));
        for (ServerPeerMember &m : m_members) {
            if (m.room == from) {
                m.room = to;
                emit memberRoomChanged(m.userId, to);
            }
        }
        reply(index, QStringLiteral("ADMIN_EDIT_ROOM_OK|") + to);
    } else if (keyword == QLatin1String("ADMIN_SET_ROOM_ORDER")) {
        QStringList order = argText.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (QString &r : order)
            r = r.trimmed();
        // Both lists are compared sorted, so the new order must name each existing room exactly
        // once. With rooms Lobby and Regional, "Regional, Lobby" is accepted, while "Regional"
        // alone is refused.
        QStringList a = order, b = m_rooms;
        a.sort();
        b.sort();
        if (a != b)
            return refuse(QStringLiteral("Urutan room tidak valid"));
        m_rooms = order;
        reply(index, QStringLiteral("ADMIN_SET_ROOM_ORDER_OK"));
    } else if (keyword == QLatin1String("ADMIN_SET_AUDIO_QUALITY")) {
        const QString name = args.value(0);
        const AudioPreset *preset =
            std::find_if(std::begin(kPresets), std::end(kPresets),
                         [&](const AudioPreset &p) { return name == QLatin1String(p.name); });
        // find_if() returns the end pointer when no name matches; it must not be dereferenced
        // below.
        if (preset == std::end(kPresets))
            return refuse(QStringLiteral("Preset tidak dikenal"));
        reply(index, QStringLiteral("ADMIN_SET_AUDIO_QUALITY_OK|") + name);
        const QString quality = QStringLiteral("AUDIO_QUALITY|%1|%2|%3|%4|%5")
                                    .arg(name)
                                    .arg(preset->bitrate)
                                    .arg(preset->sampleRate)
                                    .arg(preset->frameMs)
                                    .arg(preset->complexity);
        // Reaches each logged-in client, the sender included, after its own confirmation. For
        // "standard" the line is AUDIO_QUALITY|standard|32000|48000|20|5. Closed entries keep
        // their user id, but reply() skips them.
        for (int i = 0; i < connectionCount(); ++i)
            if (m_connections[i].userId != 0)
                reply(i, quality);
    } else {
        // The remaining commands address one account by its id.
        const int targetId = args.value(0).toInt();
        ServerPeerAccount *target = findAccount(targetId);
        if (!target)
            return refuse(QStringLiteral("User tidak ditemukan"));
        // May be null: the account can be offline, or logged in without a room. Then only the
        // account, and its connection if there is one, is updated.
        ServerPeerMember *member = findMember(targetId);
        const int targetConnection = connectionOf(targetId);
        if (keyword == QLatin1String("ADMIN_APPROVE_USER") ||
            keyword == QLatin1String("ADMIN_UNAPPROVE_USER")) {
            // The account decides at the next login; the member's copy is what the user list
            // shows.
            target->approved = keyword == QLatin1String("ADMIN_APPROVE_USER");
            if (member)
                member->approved = target->approved;
            reply(index, keyword + QStringLiteral("_OK"));
            if (member)
                sendUserList(member->room);
        } else if (keyword == QLatin1String("ADMIN_MUTE")) {
            // Only "1" mutes; any other value, or none, lifts the mute.
            const bool muted = args.value(1) == QLatin1String("1");
            target->muted = muted;
            reply(index, QStringLiteral("ADMIN_MUTE_OK|%1|%2").arg(targetId).arg(flag(muted)));
            if (targetConnection >= 0)
                reply(targetConnection,
                      muted ? QStringLiteral("MUTED|1|Di-mute oleh admin") : QStringLiteral("MUTED|0"));
            if (member) {
                member->muted = muted;
                sendUserList(member->room);
            }
        } else if (keyword == QLatin1String("ADMIN_KICK")) {
            // The kicked client closes the connection itself after the notice.
            if (targetConnection >= 0)
                reply(targetConnection, QStringLiteral("KICKED|Dikeluarkan oleh admin"));
            reply(index, QStringLiteral("ADMIN_KICK_OK"));
        } else if (keyword == QLatin1String("ADMIN_MOVE")) {
            // The room is everything after the id, so it may contain spaces: "17 Ruang Dua" moves
            // user 17 to Ruang Dua.
            const int space = argText.indexOf(QLatin1Char(' '));
            const QString room = space < 0 ? QString() : argText.mid(space + 1).trimmed();
            if (!m_rooms.contains(room))
                return refuse(QStringLiteral("Room tidak ditemukan"));
            // Copied now, because placeMember() erases the entry that member points to.
            const QString oldRoom = member ? member->room : QString();
            if (member) {
                ServerPeerMember moved = *member;
                moved.room = room;
                moved.transmitting = false;
                placeMember(moved);
            } else if (targetConnection >= 0) {
                // Logged in but in no room: the move acts as a first join.
                placeMember(memberFor(*target, room, targetConnection));
            } else {
                return refuse(QStringLiteral("User tidak online"));
            }
            reply(index, QStringLiteral("ADMIN_MOVE_OK"));
            if (targetConnection >= 0)
                reply(targetConnection,
                      QStringLiteral("MOVED|%1|%2|%3").arg(room, oldRoom, roomKeyText(room)));
            if (!oldRoom.isEmpty() && oldRoom != room)
                sendUserList(oldRoom);
            sendUserList(room);
            emit memberRoomChanged(targetId, room);
        } else if (keyword == QLatin1String("ADMIN_DELETE_USER")) {
            // From here on target, and self when an administrator deletes its own account, point
            // to an erased entry; only the id and the connection index may be used.
            m_accounts.erase(std::remove_if(m_accounts.begin(), m_accounts.end(),
                                            [&](const ServerPeerAccount &a) { return a.userId == targetId; }),
                             m_accounts.end());
            reply(index, QStringLiteral("ADMIN_DELETE_USER_OK"));
        } else if (keyword == QLatin1String("ADMIN_RESET_PASSWORD")) {
            if (args.value(1).isEmpty())
                return refuse(QStringLiteral("Password kosong"));
            target->password = args.value(1);
            reply(index, QStringLiteral("ADMIN_RESET_PASSWORD_OK|") + target->callsign);
        }
    }
    return true;
}

// Expects twelve arguments: the id, eight profile values in the order of the keys below, approved,
// administrator and the licence expiry. An empty value has to be sent as a pair of quotes, or the
// count is wrong.
void ServerPeer::doUpdateUser(int index, const QStringList &args)
{
    ServerPeerAccount *self = loggedInAccount(index);
    if (args.size() != 12)
        return reply(index, QStringLiteral("ERROR|Format ADMIN_UPDATE_USER salah"));
    ServerPeerAccount *target = findAccount(args[0].toInt());
    if (!target)
        return reply(index, QStringLiteral("ERROR|User tidak ditemukan"));
    // An account may edit its own profile; everything else needs an administrator.
    if (!self->admin && target != self)
        return reply(index, QStringLiteral("ERROR|Akses ditolak"));
    static const char *const keys[] = {"responsible_name",
                                       "responsible_callsign",
                                       "status",
                                       "gateway_name",
                                       "frequency",
                                       "location",
                                       "email",
                                       "whatsapp"};
    // The key at i takes argument i + 1, as argument 0 is the id: "status" at 2 comes from
    // args[3].
    for (int i = 0; i < 8; ++i)
        target->details.insert(QLatin1String(keys[i]), args[i + 1]);
    target->details.insert("license_expiry", args[11]);
    // An ordinary account's values for these two are ignored without an error, so it cannot
    // approve or promote itself.
    if (self->admin) {
        target->approved = args[9].toInt() != 0;
        target->admin = args[10].toInt() != 0;
    }
    reply(index, QStringLiteral("ADMIN_UPDATE_USER_OK"));
}
