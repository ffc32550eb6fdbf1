/*
 * Drives a seeded random run against the gateway daemon and returns the number of violations
 * found. Everything runs on the event loop: a single-shot timer performs one action and draws the
 * delay to the next, while two periodic timers sample the radio keying, the uplink, the health and
 * the process. Actions tell the checks what they disturb, so that only undisturbed behaviour is
 * judged. m_stopping marks a planned stop; without it a dead daemon is reported and started again.
 * At the end the faults run out first, then the configuration is compared, and only then the
 * daemon is stopped.
 */
#include "tests/long/chaos/chaos.h"

#include "config/keys.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>

namespace {

constexpr int kStartMs = 60000;

} // namespace

// The initializers lean on the order of the members in the class: the rig draws from the schedule,
// and the checks are handed the rig and the report. The clock starts only in the body, so now()
// means nothing before that.
Chaos::Chaos(quint32 seed, int minutes)
    : m_seed(seed), m_minutes(minutes), m_schedule(seed), m_report(seed, m_clock), m_rig(m_schedule.random()),
      m_ptt(m_rig, m_report), m_health(m_rig, m_report), m_uplink(m_rig, m_report), m_config(m_report),
      m_resources(m_report)
{
    m_clock.start();
    m_actionTimer.setSingleShot(true);
    connect(&m_actionTimer, &QTimer::timeout, this, [this] {
        // The next delay is drawn after the action has returned, so actions never overlap through
        // this timer and the gap counts from the end of the last one.
        act(m_schedule.nextAction());
        scheduleNext();
    });
    connect(&m_pttTimer, &QTimer::timeout, this, &Chaos::onPttSample);
    connect(&m_secondTimer, &QTimer::timeout, this, &Chaos::onSecond);
    connect(&m_rig, &Rig::voiceDelivered, this, [this](int userId) { m_ptt.frameDelivered(userId, now()); });
    connect(&m_rig, &Rig::daemonLine, this, [this](const QString &line) {
        m_resources.logLine(line, now());
        // The daemon's log, with the run's time, for whoever reads a violation.
        std::fprintf(stderr, "%8.3f %s\n", now() / 1000.0, qPrintable(line));
    });
}

// Blocks in the event loop until finish() quits it. Both ways of failing to start return -1 before
// any action is scheduled.
int Chaos::run()
{
    // The gateway's own callsign in lower case: the daemon must still know
    // itself among the room's talkers.
    if (!m_rig.prepare(true)) {
        m_report.note(QStringLiteral("the peers could not be set up"));
        return -1;
    }
    m_config.seed(DaemonProcess::readJson(DaemonProcess::configPath()));
    // After each login the daemon stores its account's profile as the server
    // has it: then the server's record is the last value written.
    connect(m_rig.peer.get(), &ServerPeer::lineReceived, this, [this](const QString &line) {
        // A silent peer does not answer the request, so the daemon gets no profile to store and
        // the expected values stay as they are.
        if (!line.startsWith(QLatin1String("USER_GET_INFO")) || m_rig.peer->isSilent())
            return;
        const ServerPeerAccount *own = m_rig.peer->account(kGatewayId);
        for (const char *key : profileKeys()) {
            const QString value = own ? own->details.value(QLatin1String(key)).toString() : QString();
            // An empty or absent field records nothing: the value expected before still holds.
            if (!value.isEmpty())
                m_config.commanded(QLatin1String(key), value);
        }
    });
    m_report.note(QStringLiteral("seed %1, %2 minutes, server peer on %3:%4, board behind %5")
                      .arg(m_seed)
                      .arg(m_minutes)
                      .arg(m_rig.peer->host().toString())
                      .arg(m_rig.peer->port())
                      .arg(m_rig.boardLink));
    // The start is treated as a fault that ends at once, so coming up is followed by the same
    // health check as any later recovery.
    m_health.faultStarted(QStringLiteral("start"));
    startDaemon();
    m_health.faultEnded(now());
    m_pttTimer.start(50);
    m_secondTimer.start(1000);
    if (!ServerPeer::waitUntil([this] { return m_health.missing().isEmpty(); }, kStartMs)) {
        m_report.note(QStringLiteral("the gateway did not come up: ") + m_health.missing());
        return -1;
    }
    scheduleNext();
    const qint64 endMs = qint64(m_minutes) * 60000;
    // The clock has run since construction, so the start-up is part of the run: after 12 s of it,
    // a run of 10 minutes has 588 s left.
    QTimer::singleShot(int(endMs - now()), this, &Chaos::finish);
    QCoreApplication::exec();
    return m_report.violations();
}

// Used for the first start, after a planned restart and after an unexpected exit. Clearing
// m_stopping makes a later exit count as unexpected again, and the start time is what the spacing
// of restarts is measured from.
void Chaos::startDaemon()
{
    m_stopping = false;
    m_daemonStartedMs = now();
    m_rig.startDaemon();
    m_ptt.daemonRestarted();
    // The time-out of the configuration as the daemon reads it at start.
    m_ptt.limitChanged(DaemonProcess::readJson(DaemonProcess::configPath()).value("tot_duration").toInt(),
                       now());
    m_health.setOperatorLeft(false);
    m_resources.processStarted(m_rig.daemon->pid(), now());
}

void Chaos::scheduleNext()
{
    m_actionTimer.start(m_schedule.nextDelayMs());
}

void Chaos::act(Action action)
{
    if (isFault(action)) {
        // A fault that is not allowed now is dropped, not put off; the schedule simply goes on to
        // its next action.
        if (faultAllowed())
            fault(action);
        return;
    }
    switch (action) {
    case Action::TalkStart:
        return talkStart();
    case Action::TalkStop:
        return talkStop();
    case Action::MemberMoves:
        return memberMoves();
    case Action::MemberList: {
        const QString room = m_rig.gatewayRoom().isEmpty() ? QStringLiteral("Lobby") : m_rig.gatewayRoom();
        m_report.event(actionName(action), room);
        return m_rig.peer->sendUserList(room);
    }
    case Action::VoiceConditions: {
        const double loss = m_schedule.pick(QVector<double>{0.0, 0.01, 0.02, 0.05, 0.1});
        const int jitter = m_schedule.pick(QVector<int>{0, 10, 20, 40});
        m_report.event(actionName(action),
                       QStringLiteral("loss %1 %, jitter %2 ms").arg(loss * 100).arg(jitter));
        return m_rig.setVoiceLoss(loss, jitter);
    }
    case Action::KickGateway:
        // Left out while another fault lasts or the gateway is not connected: there would be
        // nobody to kick, or no clean recovery to measure.
        if (m_rig.gatewayConnection() < 0 || m_health.activeFaults() > 0)
            return;
        m_report.event(actionName(action));
        m_health.faultStarted(QStringLiteral("kick"));
        m_ptt.disturbed();
        m_rig.admin(QStringLiteral("ADMIN_KICK %1").arg(kGatewayId));
        // The kick has no duration, so the recovery counts from here.
        return m_health.faultEnded(now());
    case Action::MoveGateway:
        return moveGateway();
    case Action::AudioQuality: {
        const QString preset = m_schedule.pick(QVector<QString>{"low", "standard", "high"});
        m_report.event(actionName(action), preset);
        // The devices are opened anew: frames may be missed meanwhile.
        m_ptt.disturbed();
        return m_rig.admin(QStringLiteral("ADMIN_SET_AUDIO_QUALITY ") + preset);
    }
    case Action::Squelch:
        return squelch();
    case Action::Command:
        return command();
    case Action::LoginTrigger:
        return loginTrigger();
    case Action::ConfigEdit:
        return configEdit();
    case Action::StrayComma:
        return strayComma();
    default:
        return;
    }
}

void Chaos::onPttSample()
{
    const qint64 t = now();
    // The first sample only sets the starting point. Later ones add the time really passed, so a
    // timer that fires after 70 ms instead of 50 adds 70.
    if (m_lastPttSampleMs > 0) {
        const QString room = m_rig.gatewayRoom();
        bool audio = m_cosOpen;
        // The gateway's own entry is skipped; its side is covered by the open squelch in
        // m_cosOpen.
        for (const ServerPeerMember &m : m_rig.peer->members(room))
            audio = audio || (m.userId != kGatewayId && m.transmitting);
        if (audio && !room.isEmpty())
            m_resources.addAudioMs(t - m_lastPttSampleMs);
    }
    m_lastPttSampleMs = t;
    // Repeated at every sample, so the whole length of a voice fault is excused and not just its
    // beginning.
    if (m_voiceFaults > 0)
        m_ptt.disturbed();
    m_ptt.sample(t);
    m_uplink.sample(t, m_voiceFaults > 0 || m_health.activeFaults() > 0);
}

void Chaos::onSecond()
{
    // m_stopping is set during planned stops, including the delay before a restart, so those do
    // not end up here.
    if (!m_stopping && m_rig.daemon && !m_rig.daemon->isRunning()) {
        const QStringList log = m_rig.daemon->log();
        m_resources.unexpectedExit(m_rig.daemon->exitCode(),
                                   m_rig.daemon->exitStatus() == QProcess::CrashExit,
                                   log.mid(std::max(0, int(log.size()) - 5)));
        m_resources.processEnding(now());
        m_rig.stopDaemon(true);
        m_ptt.checkReleasedAfterStop();
        startDaemon();
        // The new process has only just begun; its first figures are taken a second later.
        return;
    }
    m_resources.sample(m_rig.stats(), now());
    if (m_health.sample(now())) {
        // Descriptors are compared once the gateway settled in its healed
        // state, by the fewest of a few readings: a file being rewritten or a
        // socket closing at that moment is no leak.
        QTimer::singleShot(2000, this, [this] {
            QStringList fewest;
            // Six readings half a second apart: of 41, 40 and 43 descriptors the list of 40 is
            // kept.
            for (int i = 0; i < 6 && m_rig.daemonRunning(); ++i) {
                const QStringList now = m_rig.descriptorTargets();
                if (fewest.isEmpty() || now.size() < fewest.size())
                    fewest = now;
                QTest::qWait(500);
            }
            // The waits above let other timers run, so a new fault may have struck or the daemon
            // gone since; such readings are not compared.
            if (m_rig.daemonRunning() && m_health.missing().isEmpty())
                m_resources.healed(fewest);
        });
    }
}

void Chaos::finish()
{
    // First of all, so that no new fault begins while the waits below let the running ones end.
    m_actionTimer.stop();
    m_report.note(QStringLiteral("schedule over; waiting for the faults to end and the gateway to heal"));
    // Longer than the longest fault, a silent voice link of up to 130 s.
    ServerPeer::waitUntil([this] { return m_health.activeFaults() == 0; }, 150000);
    // Past the healing limit, so that a fault that does not heal is reported.
    ServerPeer::waitUntil([this] { return !m_health.waiting(); }, 95000);
    // The last command saves, so that every key the daemon was told reaches the file.
    const QJsonObject file = DaemonProcess::readJson(DaemonProcess::configPath());
    if (m_rig.daemonRunning()) {
        // Sends back the value the file already holds, so the command forces a save without
        // changing a setting.
        const bool agc = file.value("agc_enabled").toBool();
        m_config.commanded(QStringLiteral("agc_enabled"), agc);
        m_rig.webui->dropCommand(QStringLiteral("set_agc"), {{"enabled", agc}});
        ServerPeer::waitUntil([this] { return m_rig.webui->pendingCommands().isEmpty(); }, 5000);
        // A command no longer pending has been picked up, but its save may still be under way.
        QTest::qWait(1000);
    }
    m_config.verify();
    m_resources.processEnding(now());
    // Set before the stop, as m_secondTimer still runs and would otherwise take the exit for a
    // crash and start the daemon again.
    m_stopping = true;
    m_rig.stopDaemon(false);
    m_ptt.checkReleasedAfterStop();
    m_pttTimer.stop();
    m_secondTimer.stop();

    QStringList figures;
    figures << QStringLiteral("PTT: %1 changes of the rule, board agreed in %2 % of the samples; %3 overs "
                              "ran past the time-out undisturbed")
                   .arg(m_ptt.changes())
                   .arg(m_ptt.agreement(), 0, 'f', 2)
                   .arg(m_ptt.timeOuts());
    figures << QStringLiteral("uplink: %1 transmissions cut at the time-out").arg(m_uplink.cuts());
    figures << QStringLiteral("configuration: %1 keys followed").arg(m_config.keys());
    figures << m_resources.figures();
    m_report.finish(figures);
    // Ends the exec() in run(), which then returns the count of violations.
    QCoreApplication::quit();
}
