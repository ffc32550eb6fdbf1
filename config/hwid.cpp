/*
 * Gathers five facts about the machine and hashes them into one identifier string. computeHwid()
 * reads the live sources through primaryMacAddress() and machineIdentifier(), which pass what they
 * find to functions that only choose. A missing source does not stop the result: the MAC falls
 * back to zeros, the machine id to the CPU architecture.
 */
#include "config/hwid.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkInterface>
#include <QStringList>
#include <QSysInfo>

namespace {
// Both an address to skip in the interface list and the answer when no interface qualifies.
const QString kZeroMac = QStringLiteral("00:00:00:00:00:00");

// Text of the file up to its first NUL byte, trimmed; empty when unreadable.
QString identifierFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    // Cut before trimming, so that bytes after a NUL do not enter the hash.
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes).trimmed();
}
} // namespace

QString hwidFromComponents(const QString &host, const QString &mac, const QString &machineId,
                           const QString &productType, const QString &kernel)
{
    // Order and separators are part of the identity: an empty field still leaves its bar, so the
    // others keep their places.
    const QString joined = QStringList{host, mac, machineId, productType, kernel}.join(QLatin1Char('|'));
    const QByteArray digest = QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(32));
}

QString pickMacAddress(const QList<InterfaceInfo> &interfaces)
{
    for (const InterfaceInfo &info : interfaces) {
        if (!info.up || !info.running || info.loopback)
            continue;
        if (!info.address.isEmpty() && info.address != kZeroMac)
            return info.address;
    }
    return kZeroMac;
}

QString machineIdentifierFrom(const QString &machineIdPath, const QString &productUuidPath,
                              const QString &architecture)
{
    // An unreadable file and a blank one both give an empty id, and the next source is tried.
    for (const QString &path : {machineIdPath, productUuidPath}) {
        const QString id = identifierFromFile(path);
        if (!id.isEmpty())
            return id;
    }
    return architecture;
}

QString primaryMacAddress()
{
    QList<InterfaceInfo> interfaces;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        interfaces.append({flags.testFlag(QNetworkInterface::IsUp),
                           flags.testFlag(QNetworkInterface::IsRunning),
                           flags.testFlag(QNetworkInterface::IsLoopBack), iface.hardwareAddress()});
    }
    return pickMacAddress(interfaces);
}

QString machineIdentifier()
{
    return machineIdentifierFrom(QStringLiteral("/etc/machine-id"),
                                 QStringLiteral("/sys/class/dmi/id/product_uuid"),
                                 QSysInfo::currentCpuArchitecture());
}

// Nothing is cached: a new host name, kernel version or first usable interface gives another
// identifier at the next call.
QString computeHwid()
{
    return hwidFromComponents(QSysInfo::machineHostName(), primaryMacAddress(), machineIdentifier(),
                              QSysInfo::productType(), QSysInfo::kernelVersion());
}
