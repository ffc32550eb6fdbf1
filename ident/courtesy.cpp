/*
 * Decides after which overs the courtesy tone sounds, and builds its two notes as one tone source.
 */
#include "ident/courtesy.h"

#include <cmath>

QString courtesyToneName(CourtesyTone tone)
{
    switch (tone) {
    case CourtesyTone::Network:
        return QStringLiteral("network");
    case CourtesyTone::Both:
        return QStringLiteral("both");
    case CourtesyTone::Off:
        break;
    }
    return QStringLiteral("off");
}

bool courtesyAfterRoomOver(CourtesyTone tone)
{
    return tone != CourtesyTone::Off;
}

bool courtesyAfterLocalOver(CourtesyTone tone, bool reachedRoom)
{
    return tone == CourtesyTone::Both && reachedRoom;
}

std::unique_ptr<ToneSource> courtesySource(double levelDb, int rate)
{
    // Samples per note: 100 ms at a rate of 8000 gives 800. The second note starts at 800, just
    // where the first ends, so no gap lies between them.
    const qint64 note = std::llround(double(rate) * kCourtesyNoteMs / 1000.0);
    std::vector<ToneSegment> notes = {{0, note, kCourtesyFirstHz}, {note, note, kCourtesySecondHz}};
    return std::make_unique<ToneSource>(std::move(notes), rate, dbfsAmplitude(levelDb));
}
