#pragma once

#include "ident/source.h"

#include <QString>

#include <memory>
#include <vector>

// Morse for text, with the standard timing of the word PARIS: a dot lasts
// 1200/wpm ms, a dash three dots; the gaps inside a letter, between letters
// and between words last one, three and seven dots.

// Dots and dashes of one character (".-"); empty for a character Morse has
// no sign for. Letters of either case, digits and "/".
QString morseFor(QChar c);

double cwDotMs(int wpm);

// The marks of text keyed at wpm, in samples at rate. Each boundary is
// rounded from the start of the text, so that slow speeds at odd rates do
// not drift. Characters without a sign are skipped; spaces are word gaps.
std::vector<ToneSegment> cwMarks(const QString &text, int wpm, double hz, int rate);

// The text keyed at wpm and pitch hz, at levelDb below full scale.
std::unique_ptr<ToneSource> cwSource(const QString &text, int wpm, double hz, double levelDb, int rate);
