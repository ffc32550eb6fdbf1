// The faults of the chaos run: each starts, lasts a while and ends; the
// health check measures the recovery from the end of the last one.
#include "tests/long/chaos/chaos.h"

namespace {

// The daemon rebuilds a silent voice link after 90 s.
constexpr int kUdpRebuildMs = 90000;
constexpr int kRestartDelayMs = 2000; // the service's RestartSec
constexpr int kBoardResetSpacingMs = 60000;
constexpr int kRestartSpacingMs = 6 * 60000;

QByteArray garbage(Schedule &s)
{
    QByteArray bytes;
    const int lines = s.between(1, 20);
    for (int l = 0; l < lines; ++l) {
        const int n = s.between(0, 200);
        for (int i = 0; i < n; ++i)
            bytes += char(s.between(1, 255));
        bytes += '\n';
    }
    return bytes;
}

} // namespace

bool Chaos::faultAllowed()
{
    // Mostly one at a time, sometimes two together; a new one mostly waits
    // until the gateway is whole again.
    if (m_health.activeFaults() >= 2)
        return false;
    if (m_health.activeFaults() == 1)
        return m_schedule.chance(0.3);
    return !m_health.waiting() || m_schedule.chance(0.1);
}

void Chaos::faultFor(const QString &name, int ms, const std::function<void()> &end)
{
    m_report.fault(name, QStringLiteral("for %1 s").arg(ms / 1000.0, 0, 'f', 1));
    m_health.faultStarted(name);
    // The board and the exchange directory do not touch the voice path, so
    // an over under them still counts for the time-out check.
    const bool voice = !name.startsWith(QLatin1String("board")) && name != QLatin1String("exchange_removed");
    if (voice)
        ++m_voiceFaults;
    QTimer::singleShot(ms, this, [this, name, end, voice] {
        end();
        if (voice) {
            --m_voiceFaults;
            m_ptt.disturbed();
        }
        m_report.event(QStringLiteral("end:") + name);
        m_health.faultEnded(now());
    });
}

void Chaos::fault(Action action)
{
    const QString name = actionName(action);
    switch (action) {
    case Action::ServerClose:
        m_report.fault(name);
        m_health.faultStarted(name);
        m_ptt.disturbed();
        m_rig.peer->dropConnections();
        return m_health.faultEnded(now());
    case Action::ServerRefuse:
        if (!m_rig.peer->isListening())
            return;
        m_rig.peer->stopListening();
        m_rig.peer->dropConnections();
        return faultFor(name, m_schedule.between(3000, 40000), [this] { m_rig.peer->resumeListening(); });
    case Action::TcpSilent:
        if (m_rig.peer->isSilent())
            return;
        m_rig.peer->setSilent(true);
        return faultFor(name, m_schedule.between(5000, 60000), [this] { m_rig.peer->setSilent(false); });
    case Action::UdpSilent: {
        if (m_rig.udpSilent())
            return;
        const bool long_ = m_schedule.chance(0.5);
        const int ms = long_ ? m_schedule.between(kUdpRebuildMs + 10000, kUdpRebuildMs + 40000)
                             : m_schedule.between(5000, 60000);
        m_rig.setUdpSilent(true);
        return faultFor(name, ms, [this] { m_rig.setUdpSilent(false); });
    }
    case Action::ServerGarbage: {
        const int c = m_rig.gatewayConnection();
        if (c < 0)
            return;
        m_report.fault(name);
        m_health.faultStarted(name);
        m_ptt.disturbed();
        m_rig.peer->sendRaw(c, garbage(m_schedule));
        return m_health.faultEnded(now());
    }
    case Action::BoardUnplug:
        if (!m_rig.boardPresent())
            return;
        m_rig.unplugBoard();
        return faultFor(name, m_schedule.between(1000, 30000), [this] { m_rig.plugBoard(); });
    case Action::BoardReset:
        if (!m_rig.boardPresent() || now() - m_lastBoardResetMs < kBoardResetSpacingMs)
            return;
        m_lastBoardResetMs = now();
        m_report.fault(name);
        m_health.faultStarted(name);
        m_rig.resetBoard();
        return m_health.faultEnded(now());
    case Action::BoardGarbage:
        if (!m_rig.boardPresent())
            return;
        m_report.fault(name);
        m_health.faultStarted(name);
        m_rig.board->sendBytes(garbage(m_schedule));
        return m_health.faultEnded(now());
    case Action::SoundCardMissing:
        // Nothing else tells the gateway: it must find the card again itself.
        m_rig.removeSoundCard();
        return faultFor(name, m_schedule.between(1000, 30000), [this] { m_rig.restoreSoundCard(); });
    case Action::ExchangeRemoved:
        // Commands waiting in it would go with it, unlike what the schedule recorded.
        if (!m_rig.webui->pendingCommands().isEmpty() || m_config.brokenByHand())
            return;
        m_rig.removeExchangeDir();
        return faultFor(name, m_schedule.between(1000, 20000), [this] { m_rig.restoreExchangeDir(); });
    case Action::Terminate:
    case Action::Kill:
        // Processes live for minutes, so that their memory can be followed;
        // a short run still restarts a few times.
        if (!m_rig.daemonRunning() ||
            now() - m_daemonStartedMs < std::min(kRestartSpacingMs, m_minutes * 20000))
            return;
        return restart(action == Action::Kill);
    default:
        return;
    }
}

void Chaos::restart(bool kill)
{
    // A start on a file that does not load runs on the built-in defaults
    // until someone fixes it: no fault that heals by itself.
    if (m_config.brokenByHand())
        return;
    const QString name = kill ? QStringLiteral("sigkill") : QStringLiteral("sigterm");
    m_report.fault(name);
    m_health.faultStarted(name);
    m_stopping = true;
    m_resources.processEnding(now());
    m_rig.stopDaemon(kill);
    m_ptt.checkReleasedAfterStop();
    QTimer::singleShot(kRestartDelayMs, this, [this] {
        startDaemon();
        m_health.faultEnded(now());
    });
}
