#include "audio/conceal.h"

#include <algorithm>
#include <cmath>
#include <vector>

void ArrivalPacing::reset()
{
    m_started = false;
    m_index = 0;
    m_lateness.clear();
}

int ArrivalPacing::arrive(double nowMs)
{
    if (!m_started) {
        m_started = true;
        m_baseMs = nowMs;
        m_index = 0;
        m_lateness.push_back(0.0);
        return 0;
    }
    // Lateness of this frame were it the next one; each frame assumed
    // missing takes one frame duration off it. A frame is taken as
    // following losses only when it is later than the jitter explains by
    // more than half a frame.
    const double late = nowMs - m_baseMs - double(m_index + 1) * m_frameMs;
    // Until the window shows the path, only a pause of two frames beyond
    // the lateness seen so far counts.
    double tolerance = jitterMs() + m_frameMs / 2.0;
    if (m_lateness.size() < kWarmUpFrames)
        tolerance = *std::max_element(m_lateness.begin(), m_lateness.end()) + 1.5 * m_frameMs;
    int missing = late > tolerance ? int(std::ceil((late - tolerance) / m_frameMs)) : 0;
    missing = std::min(missing, kMaxMissing);
    m_index += 1 + missing;
    double lateness = nowMs - m_baseMs - double(m_index) * m_frameMs;
    if (lateness < 0.0) {
        // Earlier than any frame before: the line moves to it.
        m_baseMs += lateness;
        for (double &l : m_lateness)
            l -= lateness;
        lateness = 0.0;
    }
    m_lateness.push_back(lateness);
    if (int(m_lateness.size()) > kWindowFrames)
        m_lateness.pop_front();
    return missing;
}

double ArrivalPacing::jitterMs() const
{
    if (m_lateness.size() < 5)
        return 0.0;
    std::vector<double> sorted(m_lateness.begin(), m_lateness.end());
    const size_t at = std::min(sorted.size() - 1, size_t(std::ceil(0.95 * double(sorted.size()))) - 1);
    std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
    return sorted[at];
}

double playoutTargetMs(double jitterMs, double frameMs, double minMs, double maxMs)
{
    return std::clamp(jitterMs + frameMs / 2.0, minMs, std::max(minMs, maxMs));
}

void LossRatio::observe(int received, int missing)
{
    m_seen += received + missing;
    for (int i = 0; i < missing; ++i)
        m_ratio += m_alpha * (1.0 - m_ratio);
    for (int i = 0; i < received; ++i)
        m_ratio -= m_alpha * m_ratio;
}

double rmsOf(const qint16 *pcm, int n)
{
    if (n < 1)
        return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += double(pcm[i]) * pcm[i];
    return std::sqrt(sum / n);
}

void holdLevel(QByteArray &pcm, double referenceRms, double hold, int blockSamples, double maxGain)
{
    auto *p = reinterpret_cast<qint16 *>(pcm.data());
    const int n = int(pcm.size() / 2);
    if (blockSamples < 1 || referenceRms <= 0.0)
        return;
    const double want = referenceRms * hold;
    for (int at = 0; at < n; at += blockSamples) {
        const int len = std::min(blockSamples, n - at);
        const double rms = rmsOf(p + at, len);
        // Never louder than the talker was: the concealment only makes up
        // for the decoder's fading.
        const double gain = rms > 0.0 ? std::clamp(want / rms, 1.0, maxGain) : 1.0;
        if (gain == 1.0)
            continue;
        for (int i = at; i < at + len; ++i)
            p[i] = qint16(std::clamp(std::lround(p[i] * gain), -32768L, 32767L));
    }
}

void crossFade(QByteArray &frame, const QByteArray &continuation)
{
    auto *p = reinterpret_cast<qint16 *>(frame.data());
    const auto *c = reinterpret_cast<const qint16 *>(continuation.constData());
    const int n = int(std::min(frame.size(), continuation.size()) / 2);
    const int len = int(continuation.size() / 2);
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(M_PI * (i + 0.5) / len); // 0 -> 1
        p[i] = qint16(std::lround(w * p[i] + (1.0 - w) * c[i]));
    }
}
