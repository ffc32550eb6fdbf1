#include "audio/downlinktimeout.h"

#include "audio/synth.h"
#include "audio/wav.h"
#include "config/paths.h"

#include <QDebug>
#include <QTimer>

namespace {

QTimer *singleShotTimer(QObject *parent, const char *name)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QLatin1String(name));
    timer->setSingleShot(true);
    return timer;
}

} // namespace

DownlinkTimeout::DownlinkTimeout(const int &totSeconds, ToneOutput output)
    : m_totSeconds(totSeconds), m_output(std::move(output))
{
    m_totTimer = singleShotTimer(this, "totTimer");
    connect(m_totTimer, &QTimer::timeout, this, &DownlinkTimeout::onTotExpired);
    m_totWarningTimer = singleShotTimer(this, "totWarningTimer");
    connect(m_totWarningTimer, &QTimer::timeout, this, &DownlinkTimeout::onTotWarning);
    m_overEndTimer = singleShotTimer(this, "overEndTimer");
    m_overEndTimer->setTimerType(Qt::PreciseTimer);
    connect(m_overEndTimer, &QTimer::timeout, this, &DownlinkTimeout::onOverPause);
}

bool DownlinkTimeout::passes(uint userId, qint64 nowMs)
{
    const TotTracker::Step step = m_tot.step(userId, nowMs, m_totSeconds);
    // The over ends when no frame comes for the gap; the timer notices it
    // even when no further frame arrives.
    m_overEndTimer->start(int(TotTracker::kOverGapMs));
    if (!step.newOver)
        return step.pass;
    stopTimers();
    if (step.previousEnded)
        emit overEnded();
    if (step.expiryMs > 0) {
        m_totTimer->start(step.expiryMs);
        if (step.warningMs > 0)
            m_totWarningTimer->start(step.warningMs);
        qDebug() << "[TOT] Timer started:" << m_totSeconds << "s untuk userId" << userId;
    }
    return step.pass;
}

void DownlinkTimeout::stopTimers()
{
    m_totTimer->stop();
    m_totWarningTimer->stop();
}

void DownlinkTimeout::onOverPause()
{
    if (!m_tot.active)
        return;
    // The talker fell silent: neither a warning nor an expiry belongs to an over that ended.
    m_tot.endOver();
    stopTimers();
    emit overEnded();
}

void DownlinkTimeout::onTotExpired()
{
    m_tot.expire();
    qInfo() << "[TOT] Batas waktu tercapai (" << m_totSeconds << "s) — downlink di-mute untuk userId"
            << m_tot.userId;
    emit totExpired();
}

void DownlinkTimeout::onTotWarning()
{
    qInfo() << "[TOT] Warning — 10 detik lagi downlink di-mute (userId" << m_tot.userId << ")";
    emit totWarning();
    // The tone is for the talker on the air; with PTT released it would only
    // reach a transmitter that is off.
    if (m_warningToneGate && !m_warningToneGate()) {
        qDebug() << "[TOT] Warning tone skipped — PTT not keyed";
        return;
    }
    if (!m_output.ready()) {
        qWarning() << "[TOT] Warning tone tidak bisa diputar: ALSA tidak siap atau speaker muted";
        return;
    }
    playWarningTone();
}

// The tone is made in mono, like the room's audio, and goes out at the
// card's pace; the loop runs on while it plays.
void DownlinkTimeout::playWarningTone()
{
    if (playWavWarning())
        return;
    m_output.play(synthWarningTone(m_output.rate(), 1));
    qInfo() << "[TOT] Warning tone sintetis 880Hz, 3 beep, 90% vol";
}

bool DownlinkTimeout::playWavWarning()
{
    const QString path = totWarningPath();
    QByteArray pcm;
    WavFile info;
    if (!loadWarningWav(path, m_output.rate(), 1, &pcm, &info))
        return false;
    m_output.play(pcm);
    qInfo() << "[TOT] Warning tone dari WAV:" << path << "| SR:" << info.sampleRate
            << "| ch:" << info.channels << "| size:" << info.dataLength << "bytes"
            << "| boost:" << 4 << "x";
    return true;
}
