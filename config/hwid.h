#pragma once

#include <QList>
#include <QString>

// The board's hardware identity: 32 lower-case hex digits, the first half of
// SHA-256 over host name, MAC address, machine id, product type and kernel
// version joined by "|".
QString computeHwid();
QString primaryMacAddress();
QString machineIdentifier();

// The pure steps, with their sources passed in.
QString hwidFromComponents(const QString &host, const QString &mac, const QString &machineId,
                           const QString &productType, const QString &kernel);

struct InterfaceInfo
{
    bool up = false;
    bool running = false;
    bool loopback = false;
    QString address; // as the interface list reports it
};
QString pickMacAddress(const QList<InterfaceInfo> &interfaces);

QString machineIdentifierFrom(const QString &machineIdPath, const QString &productUuidPath,
                              const QString &architecture);
