// The operator's actions from the web UI: rooms, mutes, gains, AGC, time-out,
// board polarities, tone, the gateway's own profile, the emergency stop and
// the restart.

#include "app/dispatch.h"
#include "app/overtracker.h"
#include "app/ptt.h"
#include "app/routing.h"
#include "app/shutdown.h"
#include "audio/engine.h"
#include "config/config.h"
#include "control/tcpclient.h"
#include "exchange/command.h"
#include "exchange/status.h"
#include "metrics/events.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"

#include <QDebug>

#include <cstdio>

namespace {

// Callers that find the gateway offline drop the command quietly; refuseCommand() is kept for
// requests the client would not take.
bool online()
{
    return tcpClient && gw.serverConnected;
}

// An empty room name means "Lobby". Joining the room the gateway is already in still sends the
// request but leaves PTT alone, and a join that could not be sent returns before PTT is touched.
void join(const Command &c)
{
    if (!online())
        return;
    const QString room = c.room.isEmpty() ? QStringLiteral("Lobby") : c.room;
    if (!tcpClient->joinRoom(room))
        return refuseCommand(c);
    // Another room ends this one's voice: released now, not at the answer.
    if (!gw.currentRoom.isEmpty() && room != gw.currentRoom)
        pttRoomLeaving();
}

void leave(const Command &)
{
    if (!online())
        return;
    // Released before the request goes out, so the old room's voice does not stay on the air while
    // the answer is awaited.
    pttRoomLeaving();
    tcpClient->leaveRoom();
}

void muteMic(bool muted)
{
    if (audioEngine)
        audioEngine->setMicMuted(muted);
}

void muteSpeaker(bool muted)
{
    if (!audioEngine)
        return;
    audioEngine->setSpeakerMuted(muted);
    gw.speakerMutedByOperator = muted;
    // Unmuted while somebody talks, the room audio goes on the air again at
    // once instead of waiting for the next member list.
    pttSpeakerMuted(muted);
}

// Shared by the microphone and the speaker: gainMember picks the engine's field and store the
// matching config setter. Both get the clamped value, so the running gain and the stored one
// agree.
void setGain(const Command &c, int AudioEngine::*gainMember, void (*store)(QJsonObject &, int),
             const char *logText)
{
    if (!audioEngine)
        return;
    const int gain = clampGain(c.value);
    audioEngine->*gainMember = gain;
    // Written only; the next save of any kind takes it to the file.
    store(config(), gain);
    qDebug() << logText << gain;
}

void setAgc(const Command &c)
{
    if (!audioEngine)
        return;
    // A command without the field switches AGC off.
    const bool enabled = c.flag("enabled", false);
    audioEngine->agcEnabled = enabled;
    // Back to unity, so that the last correction AGC made does not stay on the audio.
    if (!enabled)
        audioEngine->agcGain = 1.0f;
    setAgcEnabled(config(), enabled);
    saveConfig(config());
    if (enabled)
        qInfo() << "[AGC]"
                << "Enabled — normalisasi level downlink aktif";
    else
        qInfo() << "[AGC]"
                << "Disabled";
}

void setTot(const Command &c)
{
    if (!audioEngine)
        return;
    // The engine, the config and the log all take the value supportedTimeout() returns, not the
    // one asked for. 0 means no time-out.
    const int seconds = supportedTimeout(c.value);
    audioEngine->totSeconds = seconds;
    setTotDuration(config(), seconds);
    saveConfig(config());
    if (seconds == 0)
        qInfo() << "[TOT] Duration set to" << seconds << "seconds (unlimited)";
    else
        qInfo() << "[TOT] Duration set to" << seconds << "seconds";
}

void setPttConfig(const Command &c)
{
    if (!arduino)
        return;
    // A field left out takes the default given here, not the stored value as in setSquelch(). Both
    // are saved even when the port is closed.
    const bool cosLogicHigh = c.flag("cos_logic_high", true);
    const bool pttInvert = c.flag("ptt_invert", false);
    QJsonObject &cfg = config();
    setCosLogicHigh(cfg, cosLogicHigh);
    setPttInvert(cfg, pttInvert);
    saveConfig(cfg);
    // A closed port gets the settings at the next start of the daemon.
    if (arduino->isPortOpen()) {
        arduino->updateConfig(cosLogicHigh, pttInvert);
        qInfo() << "[Arduino] Config updated — COS_HIGH:" << cosLogicHigh << "PTT_INVERT:" << pttInvert;
    }
}

void setSquelch(const Command &c)
{
    QJsonObject &cfg = config();
    // Read before the change, to fill in the fields the command lacks. With only cos_hang_ms sent,
    // the time-out and the minimum are written back as they were.
    const SquelchSetting was = getSquelch(cfg);
    // A field left out keeps its value; each is brought into its range.
    setSquelch(cfg, {c.number("cos_timeout", was.timeoutSeconds), c.number("cos_min_ms", was.minMs),
                     c.number("cos_hang_ms", was.hangMs)});
    saveConfig(cfg);
    // Read back, because the setter may have changed the values to fit their ranges; what is
    // applied and logged is then what was stored.
    const SquelchSetting now = getSquelch(cfg);
    applySquelchSetting(now);
    qInfo() << "[COS] Squelch set — time-out:" << now.timeoutSeconds << "s minimum:" << now.minMs
            << "ms hang:" << now.hangMs << "ms";
}

// The chain picks the engine's setter and also the config entry, so the two must be passed on
// together. The engine takes the tone at once, and the saved copy keeps it for later.
void setTone(const Command &c, ToneChain chain)
{
    if (!audioEngine)
        return;
    const ToneSetting tone{c.real("bass"), c.real("mid"), c.real("treble")};
    if (chain == ToneChain::Transmit)
        audioEngine->setTxTone(tone.bass, tone.mid, tone.treble);
    else
        audioEngine->setRxTone(tone.bass, tone.mid, tone.treble);
    QJsonObject &cfg = config();
    setTone(cfg, chain, tone);
    saveConfig(cfg);
}

// Needs a positive user id as well as the connection, since the update names the account it
// changes. The form supplies the personal fields; the gateway name comes from the config.
void updateProfile(const Command &c)
{
    if (!online() || tcpClient->userId() <= 0)
        return;
    QJsonObject &cfg = config();
    AccountUpdate u;
    u.userId = tcpClient->userId();
    u.name = c.text("responsible_name");
    u.responsibleCallsign = c.text("responsible_callsign");
    u.status = QStringLiteral("active");
    u.gatewayName = getGatewayName(cfg);
    u.frequency = c.text("frequency");
    u.location = c.text("location");
    u.email = c.text("email");
    u.whatsapp = c.text("whatsapp");
    u.approved = 1;
    // Taken from the client's own knowledge of the account and not from the command, so a profile
    // form cannot change the admin flag.
    u.isAdmin = tcpClient->isAdmin() ? 1 : 0;
    // Sent before anything is stored: a refused profile changes nothing.
    if (!tcpClient->updateUser(u))
        return refuseCommand(c);

    setResponsibleName(cfg, u.name);
    setResponsibleCallsign(cfg, u.responsibleCallsign);
    setFrequency(cfg, u.frequency);
    setLocation(cfg, u.location);
    setEmail(cfg, u.email);
    setWhatsapp(cfg, u.whatsapp);
    saveConfig(cfg);
    qInfo() << "[User] Profile updated — sent ADMIN_UPDATE_USER for self uid:" << u.userId;
}

// The server is told first, while gw.transmitting and the room still describe the running over.
// With no over, client or room that step is skipped, but the local steps below run all the same.
// The status file is written last, so that it shows the state after the stop.
void emergencyStop()
{
    if (gw.transmitting && tcpClient && !gw.currentRoom.isEmpty()) {
        qWarning() << "[Appliance] EMERGENCY TX_STOP before shutdown";
        tcpClient->stopTransmit(gw.currentRoom);
    }
    overTracker().endAll(EndReason::EmergencyStop);
    // The board is about to lose power: PTT stays released until nobody talks.
    setTransmitting(false, "emergency_stop");
    pttEmergencyStop();
    reportEmergencyStop();
    writeStatusFile();
    qInfo() << "[TX] Emergency TX_STOP — siap shutdown";
}

void clearLog()
{
    qInfo() << "[Admin] Log dibersihkan via Web UI";
    std::fflush(stdout);
    std::fflush(stderr);
}

// One row of the command table. The handler is a plain function pointer, so a lambda used here
// must not capture anything.
struct OperatorAction
{
    const char *name;
    void (*run)(const Command &);
};

// Handlers that take the command are listed directly; lambdas adapt the others by fixing their
// arguments, so "mute_mic" runs muteMic(true) and "unmute_mic" runs muteMic(false). A new action
// needs a name of its own, as the first match wins.
const OperatorAction actions[] = {
    {"join", join},
    {"leave", leave},
    {"mute_mic", [](const Command &) { muteMic(true); }},
    {"unmute_mic", [](const Command &) { muteMic(false); }},
    {"mute_spk", [](const Command &) { muteSpeaker(true); }},
    {"unmute_spk", [](const Command &) { muteSpeaker(false); }},
    {"set_mic_gain",
     [](const Command &c) { setGain(c, &AudioEngine::micGain, setMicGain, "[Appliance] Mic gain set to"); }},
    {"set_spk_gain",
     [](const Command &c) {
         setGain(c, &AudioEngine::speakerGain, setSpeakerGain, "[Appliance] Speaker gain set to");
     }},
    {"set_agc", setAgc},
    {"set_tot", setTot},
    {"set_ptt_config", setPttConfig},
    {"set_squelch", setSquelch},
    {"set_tx_tone", [](const Command &c) { setTone(c, ToneChain::Transmit); }},
    {"set_rx_tone", [](const Command &c) { setTone(c, ToneChain::Receive); }},
    {"user_update_profile", updateProfile},
    {"tx_stop_emergency", [](const Command &) { emergencyStop(); }},
    {"clear_log", [](const Command &) { clearLog(); }},
    {"restart", [](const Command &) { restartAppliance(); }},
};

} // namespace

// The result says whether the name is known, not whether the action took effect: "join" while
// offline does nothing and still returns true. False leaves the command to the caller. Names are
// compared with regard to case.
bool runOperatorCommand(const Command &c)
{
    for (const OperatorAction &action : actions) {
        if (c.action == QLatin1String(action.name)) {
            action.run(c);
            return true;
        }
    }
    return false;
}
