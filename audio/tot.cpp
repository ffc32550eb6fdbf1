#include "audio/tot.h"

#include "audio/buffer.h"
#include "audio/engine.h"
#include "audio/gain.h"
#include "audio/synth.h"
#include "audio/wav.h"
#include "config/paths.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// The limit comes unvalidated from the configuration; a timer takes at
// most INT_MAX ms.
int secondsToMs(qint64 seconds)
{
    return int(std::min<qint64>(seconds * 1000, INT_MAX));
}

} // namespace

TotTracker::Step TotTracker::step(quint32 user, qint64 nowMs, int totSeconds)
{
    Step result;
    const bool withinGap = nowMs - lastPacketMs < kOverGapMs;
    if (active && user == userId && withinGap) {
        lastPacketMs = nowMs;
        result.pass = !muted;
        return result;
    }
    // Another user's frame replaces the over; a pause ends it.
    result.previousEnded = active && !withinGap;
    active = true;
    muted = false;
    userId = user;
    lastPacketMs = nowMs;
    result.newOver = true;
    if (totSeconds >= 1)
        result.expiryMs = secondsToMs(totSeconds);
    if (totSeconds >= 11)
        result.warningMs = secondsToMs(qint64(totSeconds) - 10);
    return result;
}

bool AudioEngine::totPasses(uint userId, qint64 nowMs)
{
    const TotTracker::Step step = m_tot.step(userId, nowMs, totSeconds);
    // The over ends when no frame comes for the gap; the timer notices it
    // even when no further frame arrives.
    if (!m_overEndTimer) {
        m_overEndTimer = new QTimer(this);
        m_overEndTimer->setObjectName(QStringLiteral("overEndTimer"));
        m_overEndTimer->setSingleShot(true);
        m_overEndTimer->setTimerType(Qt::PreciseTimer);
        connect(m_overEndTimer, &QTimer::timeout, this, &AudioEngine::onOverPause);
    }
    m_overEndTimer->start(int(TotTracker::kOverGapMs));
    if (!step.newOver)
        return step.pass;
    stopTotTimers();
    if (step.previousEnded)
        emit overEnded();
    if (step.expiryMs > 0) {
        startTotTimer(m_totTimer, "totTimer", &AudioEngine::onTotExpired, step.expiryMs);
        if (step.warningMs > 0)
            startTotTimer(m_totWarningTimer, "totWarningTimer", &AudioEngine::onTotWarning, step.warningMs);
        qDebug() << "[TOT] Timer started:" << totSeconds << "s untuk userId" << userId;
    }
    return step.pass;
}

void AudioEngine::stopTotTimers()
{
    if (m_totTimer)
        m_totTimer->stop();
    if (m_totWarningTimer)
        m_totWarningTimer->stop();
}

void AudioEngine::onOverPause()
{
    if (!m_tot.active)
        return;
    // The talker fell silent: neither a warning nor an expiry belongs to an over that ended.
    m_tot.endOver();
    stopTotTimers();
    emit overEnded();
}

// The time-out timers exist from their first use on, as children of the engine.
void AudioEngine::startTotTimer(QTimer *&timer, const char *name, void (AudioEngine::*slot)(), int ms)
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setObjectName(QLatin1String(name));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
    }
    timer->start(ms);
}

void AudioEngine::onTotExpired()
{
    m_tot.expire();
    qInfo() << "[TOT] Batas waktu tercapai (" << totSeconds << "s) — downlink di-mute untuk userId"
            << m_tot.userId;
    emit totExpired();
}

void AudioEngine::onTotWarning()
{
    qInfo() << "[TOT] Warning — 10 detik lagi downlink di-mute (userId" << m_tot.userId << ")";
    emit totWarning();
    // The tone is for the talker on the air; with PTT released it would only
    // reach a transmitter that is off.
    if (m_warningToneGate && !m_warningToneGate()) {
        qDebug() << "[TOT] Warning tone skipped — PTT not keyed";
        return;
    }
    if (!m_playbackHandle || speakerMuted) {
        qWarning() << "[TOT] Warning tone tidak bisa diputar: ALSA tidak siap atau speaker muted";
        return;
    }
    playWarningTone();
}

// The tone is queued in mono, like the room's audio, and goes out at the
// card's pace; the loop runs on while it plays.
void AudioEngine::playWarningTone()
{
    if (!playWavWarning(1))
        playSyntheticWarning(1);
}

bool AudioEngine::playWavWarning(int ch)
{
    const QString path = totWarningPath();
    QByteArray pcm;
    WavFile info;
    if (!loadWarningWav(path, m_outputRate, ch, &pcm, &info))
        return false;
    playTone(pcm, ch);
    qInfo() << "[TOT] Warning tone dari WAV:" << path << "| SR:" << info.sampleRate
            << "| ch:" << info.channels << "| size:" << info.dataLength << "bytes"
            << "| boost:" << 4 << "x";
    return true;
}

void AudioEngine::playSyntheticWarning(int ch)
{
    playTone(synthWarningTone(m_outputRate, ch), ch);
    qInfo() << "[TOT] Warning tone sintetis 880Hz, 3 beep, 90% vol";
}

void AudioEngine::playTone(const QByteArray &pcm, int ch)
{
    if (!m_playbackHandle || ch < 1)
        return;
    QByteArray mono;
    if (ch == 1) {
        mono = pcm;
    } else if (ch == 2) {
        mono = downmixStereo(pcm);
    } else {
        const int frames = pcm.size() / (ch * 2);
        mono.resize(frames * 2);
        for (int i = 0; i < frames; ++i)
            std::memcpy(mono.data() + 2 * i, pcm.constData() + i * ch * 2, 2);
    }
    mono.truncate(mono.size() & ~1);
    m_toneQueue.append(mono);
    servePlayback();
}
