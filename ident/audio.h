#pragma once

#include "ident/settings.h"
#include "ident/source.h"

#include <QString>

#include <memory>

// The audio of one identification: the voice file in voice mode, else the
// callsign in CW. A voice file that is missing or does not read falls back
// to CW, and a callsign that cannot be keyed sends nothing; each is said
// once until it works again, not at every identification.
class IdentAudio
{
public:
    explicit IdentAudio(QString voicePath);

    // Mono at rate; nullptr when there is nothing to send.
    std::unique_ptr<SampleSource> make(const IdentSettings &settings, const QString &loginCallsign, int rate);

private:
    std::unique_ptr<SampleSource> voice(int rate);

    QString m_voicePath;
    bool m_voiceWarned = false;
    bool m_callsignWarned = false;
};
