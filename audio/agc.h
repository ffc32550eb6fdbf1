#pragma once

#include <QByteArray>

constexpr float kAgcGate = 32.767f;   // RMS below -60 dBFS is left alone
constexpr float kAgcTarget = 8192.0f; // about -12 dBFS
constexpr float kAgcMinGain = 0.1f;
constexpr float kAgcMaxGain = 10.0f;
constexpr float kAgcAttack = 0.3f;   // share of the target per frame when falling
constexpr float kAgcRelease = 0.02f; // ... and when rising

// Steps the gain towards the frame's target and applies it to the whole frame
// in place. Below the gate (or without a whole sample) neither changes.
void applyAgc(QByteArray &pcm, float &gain);
