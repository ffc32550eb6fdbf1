#pragma once

#include <QByteArray>

// The synthetic warning tone: three 880 Hz beeps of 150 ms with 10 ms fades,
// 100 ms apart, at 90 % of full scale, for a device at rate with channels
// (the second channel is written when channels is 2). Empty for a rate or a
// channel count below 1.
QByteArray synthWarningTone(int rate, int channels);
