// The configuration file: loaded from a private root, read through every
// accessor and the start-up readers, applied to an engine on fake devices,
// then saved. Keys of the file must survive the save unchanged.
#include "audio/engine.h"
#include "config/config.h"
#include "config/jsonread.h"
#include "config/paths.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// A memory-backed directory when there is one: every save syncs the file.
QTemporaryDir &privateRoot()
{
    static QTemporaryDir root(
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/vokar-fuzz-config-XXXXXX"));
    return root;
}

const char *const loaderDefaults[] = {"serial_port", "baudrate",    "ptt_method", "cos_logic_high",
                                      "ptt_invert",  "cos_pin",     "ptt_pin",    "auto_login",
                                      "agc_enabled", "tot_duration"};

bool isLoaderDefault(const QString &key)
{
    for (const char *name : loaderDefaults)
        if (key == QLatin1String(name))
            return true;
    return false;
}

void applyToEngine(const QJsonObject &cfg)
{
    static FakeBackend backend;
    static AudioEngine engine(backend);
    engine.micGain = getMicGain(cfg);
    engine.speakerGain = getSpeakerGain(cfg);
    engine.totSeconds = getTotDuration(cfg);
    const ToneSetting txTone = getTone(cfg, ToneChain::Transmit);
    engine.setTxTone(txTone.bass, txTone.mid, txTone.treble);
    const ToneSetting rxTone = getTone(cfg, ToneChain::Receive);
    engine.setRxTone(rxTone.bass, rxTone.mid, rxTone.treble);
    // A loud frame through both equalisers: extreme settings must still give samples.
    ToneEq tx = engine.txTone();
    ToneEq rx = engine.rxTone();
    QByteArray pcm = sineFrame(960, 440.0, 48000, 32767.0);
    tx.process(pcm);
    rx.process(pcm);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool rooted = [] {
        setTestRoot(privateRoot().path());
        return privateRoot().isValid();
    }();
    if (!rooted)
        std::abort();
    const QByteArray content(reinterpret_cast<const char *>(data), int(size));
    // The configuration is read with Qt's own rule for a repeated key, and
    // Qt's parser leaks the value it replaces there; that is Qt's to mend.
    if (jsonRepeatsKey(content))
        return 0;
    {
        // A file that did not load is kept beside the new one at each save;
        // a hundred of them within one second are refused, so clear them.
        QDir dir(configDir());
        for (const QString &kept : dir.entryList({QStringLiteral("config.json.invalid-*")}, QDir::Files))
            dir.remove(kept);
        QFile file(configFileName());
        QDir().mkpath(configDir());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(content);
    }
    reloadConfig();
    QJsonObject &cfg = config();

    getServerAddress(cfg);
    getServerPort(cfg);
    getAudioInput(cfg);
    getSerialPort(cfg);
    getHwid(cfg);
    getCallsign(cfg);
    getGatewayName(cfg);
    getFrequency(cfg);
    getBaudrate(cfg);
    getCosLogicHigh(cfg);
    getPttInvert(cfg);
    getAgcEnabled(cfg);
    getPassword(cfg);
    getLastRoom(cfg);
    getDefaultRoom(cfg);
    applyToEngine(cfg);

    setGatewayName(cfg, QStringLiteral("GW"));
    if (!saveConfig(cfg))
        std::abort();

    QFile saved(configFileName());
    if (!saved.open(QIODevice::ReadOnly))
        std::abort();
    const QJsonDocument doc = QJsonDocument::fromJson(saved.readAll());
    if (!doc.isObject())
        std::abort();
    const QJsonObject written = doc.object();
    const QJsonDocument original = QJsonDocument::fromJson(content.trimmed());
    if (!original.isObject())
        return 0;
    const QJsonObject file = original.object();
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (it.key() == QLatin1String("gateway_name"))
            continue;
        if (it.value().isNull() && isLoaderDefault(it.key()))
            continue;
        if (written.value(it.key()) != it.value())
            std::abort();
    }
    return 0;
}
