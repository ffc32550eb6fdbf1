/*
 * Reports the gateway's state in metrics files and, when configured, over MQTT. A state change
 * reaches stateMayHaveChanged(), which queues one checkState(); that takes fresh snapshots and
 * compares them with lastGauges and lastMqttState, so that unchanged state causes no output. A
 * timer rewrites the metrics files regardless of changes. The mqtt pointer stays null while MQTT
 * is off or its settings are invalid, so code that can run without a client tests it first.
 */
#include "app/monitoring.h"

#include "audio/engine.h"
#include "config/config.h"
#include "config/paths.h"
#include "exchange/exchange.h"
#include "exchange/status.h"
#include "metrics/events.h"
#include "mqtt/client.h"
#include "mqtt/settings.h"
#include "state/gateway.h"
#include "state/version.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

namespace {

MqttClient *mqtt = nullptr; // lives as long as the process, like the other long-lived objects
// What the metrics files were last written from; checkState() compares against it.
GaugeValues lastGauges;
MqttState lastMqttState;
// True from the queuing of a check until it begins.
bool checkPending = false;

QString mqttStateName(MqttClient::State state)
{
    switch (state) {
    case MqttClient::State::Connecting:
        return QStringLiteral("connecting");
    case MqttClient::State::Connected:
        return QStringLiteral("connected");
    case MqttClient::State::Refused:
        return QStringLiteral("refused");
    case MqttClient::State::Down:
        break;
    }
    return QStringLiteral("down");
}

// A change is looked at once the handler that made it has finished, so
// that a burst of changes gives one rewrite.
void checkState()
{
    // Cleared before the work, so that a change made during this check queues another one.
    checkPending = false;
    const GaugeValues gauges = currentGauges();
    // writeMetricsFiles() refreshes lastGauges itself, so nothing is assigned here.
    if (!gauges.sameState(lastGauges))
        writeMetricsFiles();
    if (mqtt) {
        const MqttState state = currentMqttState();
        if (state != lastMqttState) {
            lastMqttState = state;
            mqtt->publishState(stateMessage(state));
        }
    }
}

void stateMayHaveChanged()
{
    if (checkPending)
        return;
    checkPending = true;
    QTimer::singleShot(0, checkState);
}

// Connected only after mqtt is set, hence no null test.
void onMqttStateChanged()
{
    gw.mqttState = mqttStateName(mqtt->state());
    gw.mqttError = mqtt->error();
    writeStatusFile();
}

void startMqtt()
{
    const MqttSetup setup = mqttSetup(config());
    if (setup.result == MqttSetup::Result::Off)
        return;
    if (setup.result == MqttSetup::Result::Invalid) {
        qWarning() << "[MQTT]" << setup.error << "— events off";
        gw.mqttState = QStringLiteral("off");
        gw.mqttError = setup.error;
        return;
    }
    mqtt = new MqttClient(setup.settings);
    // The signals are connected before start(), so that no change of the connection's state is
    // missed. The first state is published and remembered here, which leaves checkState() to send
    // only later differences.
    QObject::connect(mqtt, &MqttClient::stateChanged, onMqttStateChanged);
    QObject::connect(mqtt, &MqttClient::messagesDropped, [](int count) { countMqttDropped(count); });
    tracker().addEventListener([](const GatewayEvent &event) { mqtt->publishEvent(eventMessage(event)); });
    lastMqttState = currentMqttState();
    mqtt->publishState(stateMessage(lastMqttState));
    mqtt->start();
}

} // namespace

GaugeValues currentGauges()
{
    const StatusSnapshot status = currentStatus();
    GaugeValues g;
    g.serverConnected = status.connected;
    g.loggedIn = status.loggedIn;
    g.voiceLinkReady = status.udpReady;
    g.boardOpen = status.boardOpen;
    g.pttKeyed = status.ptt;
    g.squelchOpen = status.cos;
    g.transmitting = status.transmitting;
    g.mqttConnected = mqtt && mqtt->state() == MqttClient::State::Connected;
    g.roomMembers = status.usersInRoom;
    // Milliseconds to seconds: 45 becomes 0.045.
    g.rttSeconds = status.pingMs / 1000.0;
    if (audioEngine) {
        // Two bytes a sample, and at least one channel. At 48000 Hz in stereo that is 192000 bytes
        // a second, so 19200 buffered bytes are 0.1 s. A rate of 0 would divide by zero, hence the
        // test below.
        const int bytesPerSecond = audioEngine->outputRate() * qMax(1, audioEngine->outputChannels()) * 2;
        if (bytesPerSecond > 0)
            g.playoutBufferSeconds = double(audioEngine->bufferedBytes()) / bytesPerSecond;
        g.inputLevelDbfs = levelToDbfs(audioEngine->inputLevel);
        g.outputLevelDbfs = levelToDbfs(audioEngine->outputLevel);
    }
    return g;
}

MqttState currentMqttState()
{
    const StatusSnapshot status = currentStatus();
    MqttState s;
    s.callsign = status.callsign;
    s.version = status.version;
    s.room = status.room;
    s.serverConnected = status.connected;
    s.loggedIn = status.loggedIn;
    s.voiceLinkReady = status.udpReady;
    s.boardOpen = status.boardOpen;
    s.ptt = status.ptt;
    s.squelch = status.cos;
    s.transmitting = status.transmitting;
    s.roomMembers = status.usersInRoom;
    return s;
}

void writeMetricsFiles()
{
    // Refreshed on every write, the timer's too, so that the next check compares with what was
    // last handed to the files.
    lastGauges = currentGauges();
    const QByteArray text = exposition(gatewayFamilies(QString::fromLatin1(kAppVersion), lastGauges,
                                                       figures(), tracker().nowMs(), readProcessFigures()));
    writeExchangeFile(metricsFilePath(), text);
    // The folder is looked for on each write and not created here, so one that appears later is
    // used without a restart.
    const QString collector = textfileCollectorDir();
    if (QFileInfo(collector).isDir())
        writeExchangeFile(collector + QStringLiteral("/vokar.prom"), text);
}

void startMonitoring(const MonitoringIntervals &intervals)
{
    tracker().addStateListener(stateMayHaveChanged);
    startMqtt();
    // Lives until the process ends; held here so that it stays reachable.
    static QTimer *timer = nullptr;
    timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, writeMetricsFiles);
    timer->start(intervals.metricsMs);
    writeMetricsFiles();
}
