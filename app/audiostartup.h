#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Chooses the ALSA device: the configured one if it opens for capture,
// otherwise the first of hw:0,0 .. hw:3,0 that does, otherwise "hw:1,0".
QString chooseAudioDevice(const QString &configured, const std::function<bool(const QString &)> &canOpen);
// Every name the choice considers, in its order: what a device that did not
// open at start is retried on.
QStringList audioDeviceCandidates(const QString &configured);

// Creates the UDP link, the audio engine and the board link, applies the
// configured settings, opens the devices and wires their signals.
void setupAudioAndRadio();
