// The stall watch. A card with a clock wakes the loop whenever it has a
// frame for capture or room for a period of playback; when it goes away
// under an open stream (a USB card unplugged, a sound server that ended) it
// may never wake the loop again, or wake it only with errors that no
// recovery mends. Without this watch the gateway would stay deaf and mute
// until restarted. Devices without poll descriptors are read by a timer
// and report their own errors; they are not watched.
#include "audio/engine.h"

#include <QDebug>
#include <QTimer>

void AudioEngine::startDeviceWatch()
{
    if (m_timing.deviceStallMs <= 0)
        return;
    if (!m_deviceWatchTimer) {
        m_deviceWatchTimer = new QTimer(this);
        m_deviceWatchTimer->setObjectName(QStringLiteral("deviceWatchTimer"));
        connect(m_deviceWatchTimer, &QTimer::timeout, this, &AudioEngine::watchDevices);
    }
    m_deviceWatchTimer->setInterval(std::max(m_timing.deviceStallMs / 2, 1));
    if (!m_deviceWatchTimer->isActive())
        m_deviceWatchTimer->start();
}

void AudioEngine::watchDevices()
{
    const qint64 stall = m_timing.deviceStallMs;
    const bool captureWatched = m_captureOpen && !m_captureFds.empty() && !micMuted;
    const bool playbackWatched = m_playbackOpen && !m_playbackFds.empty() && m_playoutRunning && !m_throttled;
    if (stall <= 0 || (!m_captureOpen && !m_playbackOpen)) {
        m_deviceWatchTimer->stop();
        return;
    }
    // A loop that was held up finds the card with work waiting: served
    // first, only a card that still has nothing is taken for gone.
    if (captureWatched && m_captureSeen.elapsed() > stall)
        onInputReadyRead();
    if (playbackWatched && m_playbackSeen.elapsed() > stall)
        servePlayback();
    if (captureWatched && m_captureOpen && m_captureSeen.elapsed() > stall) {
        qWarning() << "[Audio] Capture device stopped delivering audio — reopening:"
                   << effectiveDeviceName(m_inputDevice);
        // The same card plays too: it went with the capture side. Playback
        // is closed first: JACK's client library was seen to crash closing
        // the playback of an ended server after its capture.
        if (m_playbackOpen && m_outputDevice == m_inputDevice)
            reopenStalled(PcmStream::Playback);
        reopenStalled(PcmStream::Capture);
        return;
    }
    if (playbackWatched && m_playbackOpen && m_playoutRunning && m_playbackSeen.elapsed() > stall) {
        qWarning() << "[Audio] Playback device stopped taking audio — reopening:"
                   << effectiveDeviceName(m_outputDevice);
        reopenStalled(PcmStream::Playback);
    }
}

// Closed without waiting for the card (a gone card never drains), then
// retried as a device that failed to open: quietly, every few seconds, with
// one line when it is back.
void AudioEngine::reopenStalled(PcmStream stream)
{
    if (stream == PcmStream::Capture) {
        closeCapture();
        m_captureWanted = true;
        m_captureFailing = true;
        m_captureRetryTimer->start(m_timing.captureRetryMs);
        return;
    }
    m_playoutRunning = false;
    closePlayback();
    m_playbackWanted = true;
    m_playbackFailing = true;
    m_playbackRetryTimer->start(m_timing.playbackRetryMs);
}
