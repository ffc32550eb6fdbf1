#include "app/identification.h"

#include "app/history.h"
#include "app/ptt.h"
#include "app/timing.h"
#include "audio/engine.h"
#include "config/config.h"
#include "config/keys.h"
#include "config/paths.h"
#include "ident/audio.h"
#include "ident/callsign.h"
#include "ident/courtesy.h"
#include "ident/scheduler.h"
#include "ident/settings.h"
#include "metrics/events.h"
#include "state/gateway.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {

std::function<qint64()> identNow = monotonicMs;

std::unique_ptr<IdentScheduler> scheduler;
std::unique_ptr<IdentAudio> identAudio;
IdentSettings settings;
// Live as long as the process, like the other long-lived objects.
QTimer *tickTimer = nullptr;
QTimer *tailTimer = nullptr;
QTimer *limitTimer = nullptr;

bool holding = false;      // PTT held for what the playout was given
bool identPlaying = false; // the identification is part of it
qint64 heldForMs = 0;      // the length of what was given since the hold began
bool unplayableWarned = false;

// Between the courtesy tone and an identification after it, so that the
// beep is not heard as the first sign of the callsign.
constexpr int kCourtesyGapMs = 300;

// A playout that does not play its sources (a card gone quiet, the speaker
// muted since) must not hold the transmitter: it is let go this long after
// the audio should have ended.
constexpr qint64 kLimitMarginMs = 3000;

qint64 lengthMs(const SampleSource &source, int rate)
{
    return source.remaining() * 1000 / qMax(rate, 1);
}

bool canPlay()
{
    return audioEngine && audioEngine->isPlaybackOpen() && !audioEngine->speakerMuted;
}

void publish()
{
    gw.identMode = identModeName(settings.mode);
    gw.identIntervalS = settings.intervalS;
    const std::optional<qint64> due = scheduler ? scheduler->dueInMs(identNow()) : std::nullopt;
    gw.identDueInS = due ? int((*due + 999) / 1000) : -1;
}

void followPolicy()
{
    if (!tickTimer)
        return;
    if (settings.mode != IdentMode::Off && !tickTimer->isActive())
        tickTimer->start(appTiming().identTickMs);
    else if (settings.mode == IdentMode::Off)
        tickTimer->stop();
}

// Gives the playout a source and holds PTT until it has played, plus the tail.
void hold(std::unique_ptr<SampleSource> source)
{
    const qint64 ms = lengthMs(*source, audioEngine->outputRate());
    if (!holding)
        heldForMs = 0;
    heldForMs += ms;
    holding = true;
    tailTimer->stop();
    limitTimer->start(int(heldForMs + kLimitMarginMs));
    audioEngine->playSource(std::move(source));
    pttHoldForTail(true);
}

void release()
{
    holding = false;
    identPlaying = false;
    tailTimer->stop();
    limitTimer->stop();
    pttHoldForTail(false);
}

void queueCourtesy()
{
    hold(courtesySource(settings.levelDb, audioEngine->outputRate()));
}

std::unique_ptr<SampleSource> silence(int ms, int rate)
{
    const qint64 n = qint64(rate) * ms / 1000;
    return std::make_unique<ToneSource>(std::vector<ToneSegment>{{0, n, 0.0}}, rate, 0.0);
}

void begin()
{
    const qint64 now = identNow();
    std::unique_ptr<SampleSource> source;
    if (canPlay()) {
        unplayableWarned = false;
        source = identAudio->make(settings, getCallsign(config()), audioEngine->outputRate());
    } else if (!unplayableWarned) {
        unplayableWarned = true;
        qWarning() << "[Ident] Identification due, but the playback device is closed or the speaker muted"
                   << "— not sent";
    }
    if (!source) {
        scheduler->finished(now);
        return;
    }
    const bool voice = dynamic_cast<PcmSource *>(source.get()) != nullptr;
    const QString mode = voice ? QStringLiteral("voice") : QStringLiteral("cw");
    const qint64 ms = lengthMs(*source, audioEngine->outputRate());
    const QDateTime started = QDateTime::currentDateTimeUtc();
    gw.lastIdent = started.toString(Qt::ISODate);
    if (scheduler->lateMs() > 0)
        qInfo() << "[Ident] Identification" << scheduler->lateMs() / 1000.0
                << "s late: the channel was busy at its deadline";
    if (voice)
        qInfo() << "[Ident] Station ID in voice," << ms << "ms";
    else
        qInfo().noquote() << "[Ident] Station ID in CW:"
                          << sentCallsign(settings.callsign, getCallsign(config())) << "at" << settings.cwWpm
                          << "wpm," << settings.cwHz << "Hz," << ms << "ms";
    recordIdentification(started.toMSecsSinceEpoch(), ms, mode);
    reportIdentification();
    identPlaying = true;
    if (holding)
        hold(silence(kCourtesyGapMs, audioEngine->outputRate()));
    hold(std::move(source));
}

void act(IdentScheduler::Action action)
{
    switch (action) {
    case IdentScheduler::Action::Start:
        begin();
        break;
    case IdentScheduler::Action::Cancel:
        if (audioEngine)
            audioEngine->clearSources();
        if (holding)
            release();
        break;
    case IdentScheduler::Action::None:
        break;
    }
    publish();
}

void onLimit()
{
    qWarning() << "[Ident] The playout did not play the identification or courtesy tone out — PTT released";
    if (audioEngine)
        audioEngine->clearSources();
    if (identPlaying && scheduler)
        scheduler->finished(identNow());
    release();
    publish();
}

QString describe(const IdentSettings &s)
{
    if (s.mode == IdentMode::Off)
        return QStringLiteral("off");
    return QStringLiteral("%1 every %2 s%3")
        .arg(identModeName(s.mode))
        .arg(s.intervalS)
        .arg(s.afterTxOnly ? QStringLiteral(" after a transmission") : QString());
}

} // namespace

void startIdentification()
{
    const qint64 now = identNow();
    scheduler = std::make_unique<IdentScheduler>(now);
    identAudio = std::make_unique<IdentAudio>(identVoicePath());
    if (!tickTimer) {
        tickTimer = new QTimer;
        QObject::connect(tickTimer, &QTimer::timeout, identTick);
        tailTimer = new QTimer;
        tailTimer->setSingleShot(true);
        QObject::connect(tailTimer, &QTimer::timeout, identTailEnded);
        limitTimer = new QTimer;
        limitTimer->setSingleShot(true);
        QObject::connect(limitTimer, &QTimer::timeout, onLimit);
    }
    static QMetaObject::Connection played;
    QObject::disconnect(played);
    if (audioEngine)
        played = QObject::connect(audioEngine, &AudioEngine::sourcesDrained, identPlayed);
    settings = readIdentSettings(config(), IdentSettings());
    if (settings.mode != IdentMode::Off || settings.courtesy != CourtesyTone::Off)
        qInfo().noquote() << "[Ident] Station ID:" << describe(settings)
                          << "| courtesy tone:" << courtesyToneName(settings.courtesy);
    followPolicy();
    act(scheduler->setPolicy(settings.policy(), now));
}

void applyIdentSettings()
{
    if (!scheduler)
        return;
    const IdentSettings was = settings;
    settings = readIdentSettings(config(), settings);
    // The file keeps what is used: a refused text is replaced by the one kept.
    setIdentValues(config(), QJsonObject{{"ident_mode", identModeName(settings.mode)},
                                         {"ident_callsign", settings.callsign},
                                         {"courtesy_tone", courtesyToneName(settings.courtesy)}});
    if (!(settings == was))
        qInfo().noquote() << "[Ident] Station ID set:" << describe(settings)
                          << "| courtesy tone:" << courtesyToneName(settings.courtesy);
    followPolicy();
    act(scheduler->setPolicy(settings.policy(), identNow()));
}

void identRoomTalk(bool talking, bool keyed)
{
    if (!scheduler)
        return;
    const qint64 now = identNow();
    if (talking) {
        act(scheduler->roomOverStarted(now));
        return;
    }
    // The courtesy tone ends the talker's transmission, so it is no keying of its own.
    if (keyed && courtesyAfterRoomOver(settings.courtesy) && canPlay())
        queueCourtesy();
    act(scheduler->roomOverEnded(now));
}

void identTransmitterKeyed()
{
    if (!scheduler)
        return;
    scheduler->transmitterKeyed(identNow());
    publish();
}

void identSquelch(bool open)
{
    if (scheduler)
        act(scheduler->squelchChanged(open, identNow()));
}

void identLocalOverEnded(bool reachedRoom)
{
    if (!scheduler || !courtesyAfterLocalOver(settings.courtesy, reachedRoom) || !canPlay())
        return;
    queueCourtesy();
    identTransmitterKeyed();
}

void identEmergencyStop()
{
    if (!scheduler)
        return;
    scheduler->emergencyStop(identNow());
    // The courtesy tone goes as well: nothing keys after the stop.
    if (audioEngine)
        audioEngine->clearSources();
    if (holding)
        release();
    publish();
}

void identTick()
{
    if (scheduler)
        act(scheduler->tick(identNow()));
}

void identPlayed()
{
    if (!holding)
        return;
    if (identPlaying) {
        identPlaying = false;
        scheduler->finished(identNow());
    }
    limitTimer->stop();
    tailTimer->start(appTiming().identTailMs);
    publish();
}

void identTailEnded()
{
    if (!holding)
        return;
    release();
    publish();
}

void setIdentClock(std::function<qint64()> clock)
{
    identNow = clock ? std::move(clock) : monotonicMs;
}

void resetIdentification()
{
    scheduler.reset();
    identAudio.reset();
    settings = IdentSettings();
    holding = false;
    identPlaying = false;
    heldForMs = 0;
    unplayableWarned = false;
    for (QTimer *t : {tickTimer, tailTimer, limitTimer})
        if (t)
            t->stop();
}
