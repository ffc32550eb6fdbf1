#include "app/audiostartup.h"

#include "app/ptt.h"
#include "app/routing.h"
#include "audio/devices.h"
#include "audio/engine.h"
#include "config/config.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"
#include "transport/udpaudio.h"

#include <QDebug>

QString chooseAudioDevice(const QString &configured, const std::function<bool(const QString &)> &canOpen)
{
    if (canOpen(configured)) {
        qDebug() << "[Appliance] Audio device from config:" << configured;
        return configured;
    }
    qWarning() << "[Appliance] Config device" << configured << "not available, auto-detecting...";
    QString chosen = QStringLiteral("hw:1,0");
    const QStringList probed = audioDeviceCandidates(configured).mid(1);
    for (const QString &name : probed) {
        if (canOpen(name)) {
            chosen = name;
            break;
        }
    }
    qDebug() << "[Appliance] Auto-detected audio device:" << chosen;
    return chosen;
}

QStringList audioDeviceCandidates(const QString &configured)
{
    QStringList names{configured};
    for (int card = 0; card < 4; ++card)
        names << QStringLiteral("hw:%1,0").arg(card);
    return names;
}

void setupAudioAndRadio()
{
    QJsonObject &cfg = config();

    // The UDP link first. The long-lived objects have no parent and live
    // until the process ends.
    udpAudio = new UdpAudio;
    QObject::connect(udpAudio, &UdpAudio::udpReady, onUdpReady);
    QObject::connect(udpAudio, &UdpAudio::udpFailed, onUdpFailed);
    QObject::connect(udpAudio, &UdpAudio::audioReceivedFrom, onUdpAudio);

    // The audio engine: codec, device, settings, devices opened, then wired.
    audioEngine = new AudioEngine;
    audioEngine->init(48000, 1, 32000, 5, 20);
    const QString device =
        chooseAudioDevice(getAudioInput(cfg), [](const QString &name) { return canOpenCapture(name); });
    audioEngine->setInputDevice(device);
    audioEngine->setOutputDevice(device);
    // A card that is late or busy at start is looked for again, under the
    // configured name first.
    audioEngine->setFallbackDevices(audioDeviceCandidates(getAudioInput(cfg)));

    audioEngine->micGain = getMicGain(cfg);
    audioEngine->speakerGain = getSpeakerGain(cfg);
    audioEngine->agcEnabled = getAgcEnabled(cfg);
    if (!audioEngine->agcEnabled)
        audioEngine->agcGain = 1.0f;
    audioEngine->totSeconds = getTotDuration(cfg);
    const ToneSetting tx = getTone(cfg, ToneChain::Transmit);
    audioEngine->setTxTone(tx.bass, tx.mid, tx.treble);
    const ToneSetting rx = getTone(cfg, ToneChain::Receive);
    audioEngine->setRxTone(rx.bass, rx.mid, rx.treble);

    audioEngine->openPlayback();
    audioEngine->openCapture();
    qDebug() << "[Appliance] Audio device:" << device;
    QObject::connect(audioEngine, &AudioEngine::audioEncoded, onEncodedFrame);
    QObject::connect(audioEngine, &AudioEngine::totExpired, onDownlinkTimeout);
    QObject::connect(audioEngine, &AudioEngine::voiceWithheld, onVoiceWithheld);
    QObject::connect(audioEngine, &AudioEngine::overEnded, onOverEnded);
    audioEngine->setWarningToneGate([] { return gw.pttKeyed; });
    audioEngine->setUplinkWanted(gw.transmitting);

    // The interface board last, opened only when a port is configured.
    arduino = new ArduinoController;
    QObject::connect(arduino, &ArduinoController::portOpenChanged, onBoardPortChanged);
    QObject::connect(arduino, &ArduinoController::readyChanged, onBoardReadyChanged);
    const QString port = getSerialPort(cfg);
    if (!port.isEmpty()) {
        arduino->open(port, getBaudrate(cfg), getCosLogicHigh(cfg), getPttInvert(cfg));
    }
    applySquelchSetting(getSquelch(cfg));
    QObject::connect(arduino, &ArduinoController::cosChanged, onCosChanged);
    QObject::connect(arduino, &ArduinoController::boardReset, onBoardReset);
    QObject::connect(arduino, &ArduinoController::pttReleasedByBoard, onPttReleasedByBoard);
}
