#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct DeviceChoice
{
    QString value; // what goes into the configuration
    QString label; // what the operator reads
};

// Serial ports by their stable names (the links in byIdDir, normally
// /dev/serial/by-id), with the device each one points to.
std::vector<DeviceChoice> serialPorts(const QString &byIdDir = QStringLiteral("/dev/serial/by-id"));

// Sound cards from the text of /proc/asound/cards, in the two name forms the
// daemon accepts for a card: "plughw:CARD=<id>,DEV=0" and "hw:<n>,0".
std::vector<DeviceChoice> soundCardsFromProc(const QString &cardsText);
std::vector<DeviceChoice> soundCards();

// The PCM names the system's ALSA configuration defines, as the daemon sees them.
QStringList definedSoundNames();
