// Room traffic and the operator's side of the chaos run.
#include "tests/long/chaos/chaos.h"

namespace {

const QVector<QString> kRooms{QStringLiteral("Lobby"), QStringLiteral("Jawa"), QStringLiteral("Parkir")};
// Parkir is left out, so neither a join nor a move made here takes the gateway there; members in
// it talk out of its room.
const QVector<QString> kGatewayRooms{QStringLiteral("Lobby"), QStringLiteral("Jawa")};
constexpr int kLongestOverMs = 20000;
constexpr int kLongestSquelchMs = 15000;
// 190 s, above the 180 s that is the largest time-out command() counts as taken.
constexpr int kLongOverMs = 190000;

} // namespace

void Chaos::talkStart()
{
    // A member who already talks uses up the draw, and this action then does nothing.
    const Member &m = m_schedule.pick(m_rig.members());
    if (m_rig.peer->isTransmitting(m.userId))
        return;
    m_report.event(QStringLiteral("talk_start"),
                   m.callsign + QLatin1Char(' ') + m_rig.peer->roomOf(m.userId));
    m_rig.peer->setTalking(m.callsign, true);
    // Most overs are short; now and then one runs past the longest time-out.
    const int id = m.userId;
    const QString callsign = m.callsign;
    // About one over in 25 lasts 190 to 285 s, the others 0.5 to 20 s.
    const int ms = m_schedule.chance(0.04) ? m_schedule.between(kLongOverMs, kLongOverMs * 3 / 2)
                                           : m_schedule.between(500, kLongestOverMs);
    // The timer goes with the member, not with the over: if talkStop() ends a 20 s over after 5 s
    // and the member starts again at 10 s, this timer ends the new over at 20 s.
    QTimer::singleShot(ms, this, [this, id, callsign] {
        if (m_rig.peer->isTransmitting(id)) {
            m_report.event(QStringLiteral("talk_end"), callsign);
            m_rig.peer->setTalking(callsign, false);
        }
    });
}

void Chaos::talkStop()
{
    // Ends one over a call, that of the first talking member in list order, without a random draw.
    for (const Member &m : m_rig.members()) {
        if (m_rig.peer->isTransmitting(m.userId)) {
            m_report.event(QStringLiteral("talk_stop"), m.callsign);
            m_rig.peer->setTalking(m.callsign, false);
            return;
        }
    }
}

void Chaos::memberMoves()
{
    const Member &m = m_schedule.pick(m_rig.members());
    const QString from = m_rig.peer->roomOf(m.userId);
    const QString to = m_schedule.pick(kRooms);
    if (to == from)
        return;
    m_report.event(QStringLiteral("member_moves"), QStringLiteral("%1 %2 -> %3").arg(m.callsign, from, to));
    // Adding a member under an id already in use is the move itself. The old room was read
    // beforehand, as it needs a new list now that the member has left.
    m_rig.peer->addVirtualMember(to, m.callsign, m.userId);
    m_rig.peer->sendUserList(from);
}

void Chaos::squelch()
{
    if (!m_rig.boardPresent())
        return;
    m_cosOpen = !m_cosOpen;
    m_report.event(QStringLiteral("squelch"), m_cosOpen ? QStringLiteral("open") : QStringLiteral("closed"));
    m_rig.board->sendLine(m_cosOpen ? QStringLiteral("COS:1") : QStringLiteral("COS:0"));
    if (m_cosOpen) {
        // An opening closes itself after 0.3 to 15 s by toggling again. If another squelch action
        // closed it earlier, the timer finds it closed and does nothing; without that test it
        // would open it again.
        QTimer::singleShot(m_schedule.between(300, kLongestSquelchMs), this, [this] {
            if (m_cosOpen)
                squelch();
        });
    }
}

void Chaos::moveGateway()
{
    // After a leave the gateway is connected but in no room, and there is nothing to move.
    if (m_rig.gatewayConnection() < 0 || m_rig.gatewayRoom().isEmpty())
        return;
    const QString to =
        m_rig.gatewayRoom() == QLatin1String("Lobby") ? QStringLiteral("Jawa") : QStringLiteral("Lobby");
    m_report.event(QStringLiteral("move"), to);
    m_rig.admin(QStringLiteral("ADMIN_MOVE %1 %2").arg(kGatewayId).arg(to));
}

bool Chaos::dropCommand(const QString &action, const QJsonObject &fields)
{
    // An empty result means that no command was placed, so the report lists only commands that the
    // daemon can find.
    if (m_rig.webui->dropCommand(action, fields).isEmpty())
        return false;
    m_report.event(QStringLiteral("command"), action);
    return true;
}

void Chaos::dropLater(int ms, const QString &action, const QJsonObject &fields,
                      const std::function<bool()> &when, const std::function<void()> &placed)
{
    // While the exchange directory is gone, this tries again every second with the same arguments.
    // The condition is asked at the time of the drop, not when the timer is set; if it is false,
    // the command is given up. placed runs only after a successful drop, so the checks' state
    // follows what was really sent.
    QTimer::singleShot(ms, this, [this, action, fields, when, placed] {
        if (!QFileInfo::exists(DaemonProcess::exchangeDir()))
            return dropLater(1000, action, fields, when, placed);
        if (when() && dropCommand(action, fields))
            placed();
    });
}

void Chaos::command()
{
    // The exchange directory may be gone (a fault): then nothing is dropped.
    if (!QFileInfo::exists(DaemonProcess::exchangeDir()) || !m_rig.daemonRunning())
        return;
    // A silent server keeps its connection open but does not answer, so an open connection alone
    // is not enough.
    const bool loggedIn = m_rig.gatewayConnection() >= 0 && !m_rig.peer->isSilent();
    // Half steps from -12 to 12: a draw of 7 gives 3.5.
    auto tone = [this] { return m_schedule.between(-24, 24) / 2.0; };
    // Sixteen equal draws: the tone commands have two of them (9 and 10), and so has the unknown
    // action (14 and 15).
    switch (m_schedule.between(0, 15)) {
    case 0:
        if (!loggedIn)
            return;
        // An earlier leave may still have its join waiting; that one finds the gateway in a room
        // and is not dropped.
        m_health.setOperatorLeft(false);
        dropCommand(QStringLiteral("join"), {{"room", m_schedule.pick(kGatewayRooms)}});
        return;
    case 1:
        if (!loggedIn || m_rig.gatewayRoom().isEmpty())
            return;
        if (!dropCommand(QStringLiteral("leave")))
            return;
        // Set only once the leave is placed, and cleared when the delayed join is placed or
        // another join is drawn.
        m_health.setOperatorLeft(true);
        // The operator comes back to a room after a while.
        dropLater(
            m_schedule.between(3000, 20000), QStringLiteral("join"), {{"room", QStringLiteral("Lobby")}},
            [this] { return m_rig.gatewayConnection() >= 0 && m_rig.gatewayRoom().isEmpty(); },
            [this] { m_health.setOperatorLeft(false); });
        return;
    case 2:
        if (!dropCommand(QStringLiteral("mute_spk")))
            return;
        m_ptt.setSpeakerMuted(true);
        // No condition here: each mute gets its unmute, late if the exchange directory is gone.
        // With two mutes overlapping, the first unmute ends both.
        dropLater(
            m_schedule.between(1000, 15000), QStringLiteral("unmute_spk"), {}, [] { return true; },
            [this] { m_ptt.setSpeakerMuted(false); });
        return;
    case 3:
        dropCommand(m_schedule.chance(0.5) ? QStringLiteral("mute_mic") : QStringLiteral("unmute_mic"));
        return;
    case 4: {
        const int v = m_schedule.between(-20, 250);
        // The value goes out as drawn, but the expected one is held to 0..200: 250 is expected as
        // 200, and -20 as 0.
        m_config.commanded(QStringLiteral("mic_gain"), std::clamp(v, 0, 200));
        dropCommand(QStringLiteral("set_mic_gain"), {{"value", v}});
        return;
    }
    case 5: {
        const int v = m_schedule.between(-20, 250);
        m_config.commanded(QStringLiteral("speaker_gain"), std::clamp(v, 0, 200));
        dropCommand(QStringLiteral("set_spk_gain"), {{"value", v}});
        return;
    }
    case 6: {
        const bool on = m_schedule.chance(0.5);
        m_config.commanded(QStringLiteral("agc_enabled"), on);
        dropCommand(QStringLiteral("set_agc"), {{"enabled", on}});
        return;
    }
    case 7: {
        const int v = m_schedule.pick(QVector<int>{0, 60, 90, 120, 180, 30, 300});
        // 30 and 300 are not among the accepted values, and the expected time-out for them is 0,
        // not the previous one.
        const int taken = QVector<int>{0, 60, 90, 120, 180}.contains(v) ? v : 0;
        m_config.commanded(QStringLiteral("tot_duration"), taken);
        // The daemon needs time to pick the command up, so the new limit is announced with a time
        // later by that allowance.
        m_ptt.limitChanged(taken, now() + kCommandIntakeMs);
        dropCommand(QStringLiteral("set_tot"), {{"value", v}});
        return;
    }
    case 8:
        // The polarities stay those of the board peer.
        m_config.commanded(QStringLiteral("cos_logic_high"), true);
        m_config.commanded(QStringLiteral("ptt_invert"), false);
        dropCommand(QStringLiteral("set_ptt_config"), {{"cos_logic_high", true}, {"ptt_invert", false}});
        return;
    case 9:
    case 10: {
        const QString side = m_schedule.chance(0.5) ? QStringLiteral("tx") : QStringLiteral("rx");
        // Declared one by one so that the draws keep this order; as arguments of one call their
        // order would be open, and a seed might not replay.
        const double bass = tone(), mid = tone(), treble = tone();
        m_config.commanded(side + QStringLiteral("_bass"), bass);
        m_config.commanded(side + QStringLiteral("_mid"), mid);
        m_config.commanded(side + QStringLiteral("_treble"), treble);
        dropCommand(QStringLiteral("set_%1_tone").arg(side),
                    {{"bass", bass}, {"mid", mid}, {"treble", treble}});
        return;
    }
    case 11: {
        if (!loggedIn)
            return;
        QJsonObject fields;
        for (const char *key :
             {"responsible_name", "responsible_callsign", "frequency", "location", "email", "whatsapp"}) {
            // The key is part of the value, as in location-1234, so a value stored under the wrong
            // key shows.
            const QString value =
                QStringLiteral("%1-%2").arg(QLatin1String(key)).arg(m_schedule.between(0, 9999));
            fields.insert(QLatin1String(key), value);
            m_config.commanded(QLatin1String(key), value);
        }
        dropCommand(QStringLiteral("user_update_profile"), fields);
        return;
    }
    case 12:
        // Both checks hear of the stop before the command is placed, so the daemon's reaction
        // cannot come ahead of them.
        m_ptt.emergencyStop();
        m_uplink.emergencyStop(now());
        dropCommand(QStringLiteral("tx_stop_emergency"));
        return;
    case 13:
        dropCommand(QStringLiteral("clear_log"));
        return;
    default:
        dropCommand(QStringLiteral("no_such_action"));
        return;
    }
}

void Chaos::loginTrigger()
{
    // Held back while a fault is active, so the login meets a bench that is whole.
    if (!QFileInfo::exists(DaemonProcess::exchangeDir()) || !m_rig.daemonRunning() ||
        m_health.activeFaults() > 0)
        return;
    m_report.event(QStringLiteral("login_trigger"));
    // The credentials as the operator types them: those configured at the start.
    const QString callsign = m_rig.configuredCallsign();
    // The daemon stores the callsign of a login trigger upper-cased.
    m_config.commanded(QStringLiteral("callsign"), callsign.toUpper());
    m_config.commanded(QStringLiteral("password"), QStringLiteral("s3cret"));
    // Entered as a fault that starts and ends around the trigger: the health check learns the time
    // of the disturbance, and no fault is left active.
    m_health.faultStarted(QStringLiteral("login_trigger"));
    m_rig.webui->dropLogin(callsign, QStringLiteral("s3cret"));
    m_health.faultEnded(now());
}

void Chaos::configEdit()
{
    // A command still waiting would be executed after this edit: the order
    // of the two writes would not be the order of the schedule.
    if (!m_rig.webui->pendingCommands().isEmpty())
        return;
    // Four of these keys are also written by user_update_profile in command(), which is why the
    // order of the writes matters.
    const QString key = m_schedule.pick(
        QVector<QString>{"location", "frequency", "email", "whatsapp", "gateway_name", "webui_theme"});
    // The prefix tells these values from those of the profile command, such as email-42.
    const QString value = QStringLiteral("web-%1").arg(m_schedule.between(0, 99999));
    if (m_config.webEdit(key, value))
        m_report.event(QStringLiteral("config_edit"), key);
}

void Chaos::strayComma()
{
    // The order of the two tests matters: strayComma() changes the file, so it must not run while
    // a command is waiting.
    if (!m_rig.webui->pendingCommands().isEmpty() || !m_config.strayComma())
        return;
    m_report.event(QStringLiteral("stray_comma"));
    // The comma stays for 1 to 6 s, then it is taken out whatever else has happened.
    QTimer::singleShot(m_schedule.between(1000, 6000), this, [this] { m_config.fixStrayComma(); });
}
