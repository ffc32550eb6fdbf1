/*
 * Chooses the sound of an identification and builds its source. Voice mode tries the file first
 * and drops through to CW when that gives nothing; the callsign is checked before it is keyed. Two
 * flags keep a lasting problem from being logged at each attempt, and each is cleared when its own
 * path works again.
 */
#include "ident/audio.h"

#include "audio/wav.h"
#include "ident/callsign.h"
#include "ident/cw.h"

#include <QDebug>

namespace {
const char *wavProblem(WavCheck check)
{
    switch (check) {
    case WavCheck::TooSmall:
        return "too small";
    case WavCheck::Unsupported:
        return "not 16-bit PCM at 8 to 192 kHz, or longer than a minute";
    case WavCheck::BadDataChunk:
        return "no valid data chunk";
    case WavCheck::Ok:
        break;
    }
    return "";
}
} // namespace

IdentAudio::IdentAudio(QString voicePath) : m_voicePath(std::move(voicePath)) {}

std::unique_ptr<SampleSource> IdentAudio::voice(int rate)
{
    WavFile wav;
    // Read anew at each call, so a replaced file counts from the next identification. An empty
    // optional means that the file could not be opened, and it compares unequal to Ok below.
    const std::optional<WavCheck> check = readWavFile(m_voicePath, &wav);
    if (check == WavCheck::Ok) {
        m_voiceWarned = false;
        return std::make_unique<PcmSource>(convertWav(wav, rate, 1));
    }
    if (!m_voiceWarned) {
        m_voiceWarned = true;
        qWarning() << "[Ident] Voice file" << m_voicePath << (check ? wavProblem(*check) : "cannot be opened")
                   << "— identifying in CW";
    }
    return nullptr;
}

std::unique_ptr<SampleSource> IdentAudio::make(const IdentSettings &settings, const QString &loginCallsign,
                                               int rate)
{
    if (settings.mode == IdentMode::Off)
        return nullptr;
    if (settings.mode == IdentMode::Voice) {
        if (std::unique_ptr<SampleSource> source = voice(rate))
            return source;
    }
    const QString callsign = sentCallsign(settings.callsign, loginCallsign);
    // Emptiness is tested here because callsignProblem() finds nothing wrong with an empty text.
    const QString problem = callsign.isEmpty() ? QStringLiteral("neither ident_callsign nor callsign is set")
                                               : callsignProblem(callsign);
    if (!problem.isEmpty()) {
        if (!m_callsignWarned)
            qWarning() << "[Ident] No identification sent:" << callsign << qPrintable(problem);
        m_callsignWarned = true;
        return nullptr;
    }
    m_callsignWarned = false;
    return cwSource(callsign, settings.cwWpm, settings.cwHz, settings.levelDb, rate);
}
