#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// Reads keyed CW back from samples, as a listener would: where the tone is,
// which marks are dots and dashes, which gaps end a letter or a word, and
// from the timing the speed and from the zero crossings the pitch. Its own
// Morse table, taken from the international code, so that it never agrees
// with the generator merely by sharing its mistakes.

struct MorseMark
{
    qint64 start = 0; // samples
    qint64 length = 0;
};

struct MorseReading
{
    QString text;   // "?" for a sign the code does not have
    double wpm = 0; // from the mark starts, fitted to the code's units
    double hz = 0;  // over the steady part of every mark
    QVector<MorseMark> marks;
};

MorseReading decodeMorse(const QVector<qint16> &samples, int rate);

// Pitch from the rising zero crossings in samples [from, to); 0 with fewer
// than two crossings.
double measurePitch(const QVector<qint16> &samples, qint64 from, qint64 to, int rate);
