/*
 * Builds the lists of devices an operator can choose from: serial ports from a directory of links,
 * sound cards from the kernel's text, and names from the ALSA backend. A directory or file that is
 * not there gives an empty list, not an error.
 */
#include "panel/devices.h"

#include "audio/devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

std::vector<DeviceChoice> serialPorts(const QString &byIdDir)
{
    std::vector<DeviceChoice> ports;
    // QDir::System is needed because the links lead to device nodes, which are not regular files.
    const QFileInfoList entries =
        QDir(byIdDir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries)
        ports.push_back({entry.absoluteFilePath(), entry.fileName() + QStringLiteral(" (") +
                                                       entry.canonicalFilePath() + QLatin1Char(')')});
    return ports;
}

std::vector<DeviceChoice> soundCardsFromProc(const QString &cardsText)
{
    // " 1 [Device         ]: USB-Audio - USB Audio Device"
    static const QRegularExpression line(
        QStringLiteral("^\\s*(\\d+)\\s+\\[([A-Za-z0-9_-]+)\\s*\\]:\\s*(.*)$"),
        QRegularExpression::MultilineOption);
    std::vector<DeviceChoice> cards;
    auto it = line.globalMatch(cardsText);
    while (it.hasNext()) {
        // The sample line gives index 1 and id "Device", hence the two choices
        // "plughw:CARD=Device,DEV=0" and "hw:1,0". Lines without a number and a bracketed id do
        // not match and are skipped.
        const QRegularExpressionMatch m = it.next();
        const QString index = m.captured(1), id = m.captured(2), description = m.captured(3).trimmed();
        cards.push_back({QStringLiteral("plughw:CARD=%1,DEV=0").arg(id),
                         QStringLiteral("%1 (card %2, converts rate and channels)").arg(description, index)});
        cards.push_back({QStringLiteral("hw:%1,0").arg(index),
                         QStringLiteral("%1 (card %2, direct)").arg(description, index)});
    }
    return cards;
}

std::vector<DeviceChoice> soundCards()
{
    QFile file(QStringLiteral("/proc/asound/cards"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return soundCardsFromProc(QString::fromUtf8(file.read(64 * 1024)));
}

QStringList definedSoundNames()
{
    return alsaBackend().definedNames();
}
