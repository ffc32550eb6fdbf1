#pragma once

#include "ident/source.h"

#include <QString>

#include <memory>

// The courtesy tone: a short beep that tells local listeners an over is done.
enum class CourtesyTone {
    Off,
    Network, // after a room's over, before PTT is released
    Both,    // also keyed briefly after a local over that reached the room
};

// "off", "network", "both": the words of the key.
QString courtesyToneName(CourtesyTone tone);

constexpr int kCourtesyNoteMs = 100;
constexpr double kCourtesyFirstHz = 1200;
constexpr double kCourtesySecondHz = 800;

bool courtesyAfterRoomOver(CourtesyTone tone);
bool courtesyAfterLocalOver(CourtesyTone tone, bool reachedRoom);

// Two notes, falling, at levelDb below full scale.
std::unique_ptr<ToneSource> courtesySource(double levelDb, int rate);
