#pragma once

#include <QString>

// The callsign an identification sends. Morse has a sign for every letter,
// digit and "/", and a callsign needs nothing else; the length keeps the
// key-down of an identification short even at the slowest speed.
constexpr int kIdentCallsignMaxLength = 16;

// Empty when the text may be sent, else why not, for the log.
QString callsignProblem(const QString &callsign);

// The configured one, or the login callsign when none is configured, in
// upper case.
QString sentCallsign(const QString &configured, const QString &login);
