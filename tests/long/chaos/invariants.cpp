/*
 * Compares what the rig shows of the gateway (server lists, board, status file) with what the
 * rules predict, and hands each breach to the Report. PttCheck keeps a model of the current over
 * from the delivered frames and operator commands, and each sample sets the predicted PTT against
 * the board's. HealthCheck times how long the gateway takes to be whole once the last running
 * fault has ended. UplinkCheck times the gateway's own transmissions and waits for the board
 * release each emergency stop owes. All of them are polled with nowMs, which must run on the
 * Report's clock, since PttCheck stamps commands from there.
 */
#include "tests/long/chaos/invariants.h"

#include "tests/long/chaos/report.h"
#include "tests/long/chaos/rig.h"

namespace {

// Serves as the margin for the uplink time-out and for uncertain overs as well as for a PTT
// mismatch, so a change here shifts all three.
constexpr qint64 kPttToleranceMs = 1000;
constexpr qint64 kHealLimitMs = 90000;
// Frames further apart than this end an over.
constexpr qint64 kOverGapMs = 500;
// A new limit reaches the daemon within a command intake; an over that began
// around then may run under either.
constexpr qint64 kLimitSettleMs = 1500;

} // namespace

// The gateway is left out because its own transmission must not count as a reason to key its
// board.
QStringList PttCheck::talkers() const
{
    QStringList names;
    const QString room = m_rig.gatewayRoom();
    for (const ServerPeerMember &m : m_rig.peer->members(room))
        if (m.userId != kGatewayId && m.transmitting)
            names << m.callsign;
    return names;
}

// An id that has left the list gives an empty string, so a timed-out member who is gone no longer
// matches a talker and his hold ends.
QString PttCheck::callsignOf(int userId) const
{
    for (const Member &m : m_rig.members())
        if (m.userId == userId)
            return m.callsign;
    return QString();
}

void PttCheck::frameDelivered(int userId, qint64 nowMs)
{
    // A muted speaker drops the frames before they count for an over.
    if (m_speakerMuted)
        return;
    // Only one over is followed, so a frame from another member replaces it. With the last frame
    // at 1000 ms, one at 1499 continues the over and one at 1500 begins a new one.
    if (m_over.userId != userId || nowMs - m_over.lastMs >= kOverGapMs) {
        m_over = Over();
        m_over.userId = userId;
        m_over.startMs = nowMs;
        // Copied at the start, so a later limitChanged leaves the running over under its old
        // limit.
        m_over.limitSeconds = m_limitSeconds;
        m_over.certain = nowMs - m_limitChangedMs > kLimitSettleMs;
    }
    m_over.lastMs = nowMs;
}

void PttCheck::limitChanged(int seconds, qint64 nowMs)
{
    m_limitSeconds = seconds;
    m_limitChangedMs = nowMs;
}

// Ends an over that merely fell silent, which frameDelivered would not notice without another
// frame, and lets a running one expire.
void PttCheck::followOver(qint64 nowMs)
{
    if (m_over.userId < 0)
        return;
    if (nowMs - m_over.lastMs >= kOverGapMs) {
        m_over = Over();
        return;
    }
    // A limit below 1 means no time-out. With a limit of 30, an over begun at 10000 ms expires at
    // the first sample from 40000 on.
    if (!m_over.expired && m_over.limitSeconds >= 1 &&
        nowMs - m_over.startMs >= m_over.limitSeconds * 1000LL) {
        m_over.expired = true;
        m_over.holds = true;
        if (m_over.certain)
            ++m_timeOuts;
    }
    // The hold can end before the over does. Because expired stays set, frames that go on in the
    // same over cannot raise the hold again.
    if (m_over.holds && !talkers().contains(callsignOf(m_over.userId)))
        m_over.holds = false;
}

// With a limit of 30, an uncertain over stops being judged from 29000 ms after its start, and
// stays so until it ends.
bool PttCheck::overUncertain(qint64 nowMs) const
{
    return m_over.userId >= 0 && !m_over.certain && m_over.limitSeconds >= 1 &&
           nowMs - m_over.startMs >= m_over.limitSeconds * 1000LL - kPttToleranceMs;
}

void PttCheck::emergencyStop()
{
    // A stop while nobody talks holds nothing; an over that follows closely is left to
    // emergencyUncertain.
    m_emergencyHold = !talkers().isEmpty();
    m_holdRoom = m_rig.gatewayRoom();
    m_commandAtMs = m_report.seconds() * 1000;
    m_emergencyUncertain = false;
}

bool PttCheck::emergencyUncertain(qint64 nowMs)
{
    // The daemon takes the stop within an intake period: an over that began
    // meanwhile may or may not be held, until nobody talks.
    if (!m_emergencyHold && nowMs - m_commandAtMs < kCommandIntakeMs && !talkers().isEmpty())
        m_emergencyUncertain = true;
    if (m_emergencyUncertain && talkers().isEmpty())
        m_emergencyUncertain = false;
    return m_emergencyUncertain;
}

// Walks the conditions in order and lets the first that applies decide, so a lost board or login
// outranks any talker. It also changes state by dropping the emergency hold, so it is more than a
// query; why may be null.
bool PttCheck::expected(QString *why)
{
    auto because = [why](const QString &text, bool keyed) {
        if (why)
            *why = text;
        return keyed;
    };
    if (!m_rig.daemonRunning())
        return because(QStringLiteral("daemon not running"), false);
    if (!m_rig.boardPresent())
        return because(QStringLiteral("board unplugged"), false);
    // A board the daemon has not opened and configured again cannot be keyed yet.
    if (!m_rig.board->slaveConnected() || !m_rig.boardConfigured())
        return because(QStringLiteral("board not open and configured"), false);
    if (m_rig.gatewayConnection() < 0) {
        m_emergencyHold = false;
        return because(QStringLiteral("not logged in"), false);
    }
    const QString room = m_rig.gatewayRoom();
    if (room.isEmpty()) {
        m_emergencyHold = false;
        return because(QStringLiteral("in no room"), false);
    }
    if (m_speakerMuted)
        return because(QStringLiteral("speaker muted"), false);
    QStringList names = talkers();
    // Only the timed-out member is taken out. If A has timed out while B talks, B still keys the
    // board; with A alone the list is empty and the answer is released.
    if (m_over.holds)
        names.removeAll(callsignOf(m_over.userId));
    // Leaving the room or the connection ends the hold with the over.
    m_emergencyHold = m_emergencyHold && !names.isEmpty() && room == m_holdRoom;
    if (m_emergencyHold)
        return because(QStringLiteral("emergency stop during an over"), false);
    if (!names.isEmpty())
        return because(names.join(QLatin1Char(' ')) + QStringLiteral(" talk in ") + room, true);
    if (m_over.holds)
        return because(callsignOf(m_over.userId) + QStringLiteral(" timed out in ") + room, false);
    return because(QStringLiteral("nobody else talks in ") + room, false);
}

void PttCheck::setSpeakerMuted(bool muted)
{
    // The over in progress is marked uncertain, and the command time gives the daemon its intake
    // period before a mismatch is reported.
    m_speakerMuted = muted;
    disturbed();
    m_commandAtMs = m_report.seconds() * 1000;
}

void PttCheck::sample(qint64 nowMs)
{
    const QString room = m_rig.gatewayRoom();
    // Has to come before followOver, or an over that expires in the same sample as a room change
    // would still count as a certain time-out.
    if (room != m_room) {
        m_room = room;
        disturbed();
    }
    followOver(nowMs);
    // Samples skipped here enter neither m_samples nor m_agree, so the agreement figure covers
    // only the moments with a definite answer.
    if (overUncertain(nowMs) || emergencyUncertain(nowMs)) {
        // Neither answer can be told wrong until this over ends.
        m_mismatchSinceMs = -1;
        return;
    }
    QString why;
    const bool want = expected(&why);
    // Counts changes of the prediction, not of the board.
    if (want != m_lastExpected) {
        m_lastExpected = want;
        ++m_changes;
    }
    const bool keyed = m_rig.boardPtt();
    ++m_samples;
    // One agreeing sample ends the mismatch and allows the next one to be reported.
    if (keyed == want) {
        ++m_agree;
        m_mismatchSinceMs = -1;
        m_reported = false;
        return;
    }
    if (m_mismatchSinceMs < 0)
        m_mismatchSinceMs = nowMs;
    // Soon after a command the daemon may not have read it yet. For a command at 10000 ms the
    // limit is 1600 ms in samples before 11600, and 1000 ms from then on.
    const qint64 limit =
        kPttToleranceMs + (nowMs - m_commandAtMs < kPttToleranceMs + kCommandIntakeMs ? kCommandIntakeMs : 0);
    if (!m_reported && nowMs - m_mismatchSinceMs > limit) {
        m_reported = true;
        m_report.violation(QStringLiteral("1 PTT"),
                           QStringLiteral("board PTT %1 for %2 ms, the rule says %3 (%4)")
                               .arg(keyed ? "keyed" : "released")
                               .arg(nowMs - m_mismatchSinceMs)
                               .arg(want ? "keyed" : "released")
                               .arg(why));
    }
}

// Reads the board once with no tolerance, so it must not be called before the hook has finished.
void PttCheck::checkReleasedAfterStop()
{
    if (m_rig.boardPtt())
        m_report.violation(QStringLiteral("1 PTT"),
                           QStringLiteral("board PTT keyed after the daemon ended and the stop hook ran"));
}

// Returns the first gap found, starting with the process and the server's view and ending with the
// daemon's own status file.
QString HealthCheck::missing() const
{
    if (!m_rig.daemonRunning())
        return QStringLiteral("daemon not running");
    if (m_rig.gatewayConnection() < 0)
        return QStringLiteral("not logged in");
    const QString room = m_rig.gatewayRoom();
    // Wrong in two ways: still in a room after the operator left, or in none although he did not
    // leave.
    if (m_operatorLeft != room.isEmpty())
        return m_operatorLeft ? QStringLiteral("in room ") + room + QStringLiteral(" after a leave")
                              : QStringLiteral("in no room");
    if (!m_rig.peer->voiceRegistered(kGatewayId))
        return QStringLiteral("voice not registered");
    if (!m_rig.boardPresent() || !m_rig.boardConfigured())
        return QStringLiteral("board not configured");
    if (!m_rig.soundCardOpen())
        return QStringLiteral("sound card not open");
    const QJsonObject status = DaemonProcess::statusFile();
    if (!status.value("connected").toBool())
        return QStringLiteral("status: connected not true");
    // The daemon's account must match the server's; after a leave both are empty and agree.
    if (status.value("room").toString() != room)
        return QStringLiteral("status: room \"%1\", server: \"%2\"")
            .arg(status.value("room").toString(), room);
    for (const char *key : {"logged_in", "udp_ready", "board_open"})
        if (!status.value(QLatin1String(key)).toBool())
            return QStringLiteral("status: %1 not true").arg(QLatin1String(key));
    return QString();
}

// Faults may overlap, so the names gather until one healing settles them together.
void HealthCheck::faultStarted(const QString &name)
{
    ++m_active;
    m_pending << name;
    m_reported = false;
}

void HealthCheck::faultEnded(qint64 nowMs)
{
    if (m_active > 0)
        --m_active;
    // Recovery counts from the end of the last running fault: with one ending at 40 s and another
    // at 70 s, it counts from 70 s.
    if (m_active == 0)
        m_endedAtMs = nowMs;
}

bool HealthCheck::sample(qint64 nowMs)
{
    if (m_active > 0 || m_pending.isEmpty())
        return false;
    const QString what = missing();
    const qint64 since = nowMs - m_endedAtMs;
    if (what.isEmpty()) {
        const double seconds = since / 1000.0;
        m_slowest = std::max(m_slowest, seconds);
        m_report.healed(m_pending, seconds);
        // Emptying the list makes later samples return false, so each healing is announced once.
        m_pending.clear();
        return true;
    }
    // The pending names stay after the report, so a late recovery is still recorded with its full
    // time.
    if (!m_reported && since > kHealLimitMs) {
        m_reported = true;
        m_report.violation(QStringLiteral("2 healing"),
                           QStringLiteral("not whole %1 s after the end of %2: %3")
                               .arg(since / 1000)
                               .arg(m_pending.join(QStringLiteral(", ")), what));
    }
    return false;
}

bool UplinkCheck::boardListening() const
{
    return m_rig.boardPresent() && m_rig.boardConfigured() && m_rig.daemon && m_rig.daemon->isRunning();
}

// Notes the release count before the command takes effect, so that sample can tell a new release
// from earlier ones. A second stop before the first is judged replaces it.
void UplinkCheck::emergencyStop(qint64 nowMs)
{
    if (!boardListening())
        return;
    m_stopAtMs = nowMs;
    m_releasesAtStop = m_rig.boardReleases();
}

void UplinkCheck::sample(qint64 nowMs, bool disturbed)
{
    if (m_stopAtMs >= 0 && !boardListening())
        m_stopAtMs = -1; // unplugged, reopened or restarted before the command was read
    // Judged once, more than 1600 ms after the stop. With 4 releases noted, a count still at 4 is
    // a violation.
    if (m_stopAtMs >= 0 && nowMs - m_stopAtMs > kCommandIntakeMs + kPttToleranceMs) {
        if (m_rig.boardReleases() == m_releasesAtStop)
            m_report.violation(QStringLiteral("3 uplink"),
                               QStringLiteral("the emergency stop wrote no PTT:0 to the board"));
        m_stopAtMs = -1;
    }

    const bool tx = m_rig.peer && m_rig.peer->isTransmitting(kGatewayId);
    if (!tx) {
        // A transmission that lasted to the limit, and no longer, was cut.
        if (m_txSinceMs >= 0 && nowMs - m_txSinceMs >= kUplinkTimeOutSeconds * 1000LL - kPttToleranceMs)
            ++m_cuts;
        m_txSinceMs = -1;
        return;
    }
    if (m_txSinceMs < 0) {
        m_txSinceMs = nowMs;
        m_txCertain = true;
        m_txReported = false;
    }
    // Comes after the start values are set, so a transmission that begins during a fault is
    // uncertain too. One disturbed sample spoils the whole transmission.
    if (disturbed)
        m_txCertain = false;
    // With a time-out of 60 s, for instance, a transmission ending from 59000 ms on counts as a
    // cut, and one still running past 61000 ms is reported once.
    if (m_txCertain && !m_txReported &&
        nowMs - m_txSinceMs > kUplinkTimeOutSeconds * 1000LL + kPttToleranceMs) {
        m_txReported = true;
        m_report.violation(
            QStringLiteral("3 uplink"),
            QStringLiteral("transmitting into the room for %1 ms, past the uplink time-out of %2 s")
                .arg(nowMs - m_txSinceMs)
                .arg(kUplinkTimeOutSeconds));
    }
}
