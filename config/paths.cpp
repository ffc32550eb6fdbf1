#include "config/paths.h"

QString configDir()
{
    return appRoot() + QStringLiteral("/config");
}
QString configFileName()
{
    return configDir() + QStringLiteral("/config.json");
}
QString exchangeDir()
{
    return appRoot() + QStringLiteral("/tmp");
}
QString exchangeFilePath(const QString &name)
{
    return exchangeDir() + QLatin1Char('/') + name;
}
QString statusFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-status.json"));
}
QString vuFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-vu.json"));
}
QString roomUsersFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-userlist.json"));
}
QString roomsFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-rooms.json"));
}
QString onlineUsersFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-online-users.json"));
}
QString adminUsersFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-admin-users.json"));
}
QString serverInfoFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-server-info.json"));
}
QString loginTriggerPath()
{
    return exchangeFilePath(QStringLiteral("login-cred.json"));
}
QString lastHeardFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-lastheard.json"));
}
QString soundsDir()
{
    return appRoot() + QStringLiteral("/sounds");
}
QString totWarningPath()
{
    return soundsDir() + QStringLiteral("/tot_warning.wav");
}
QString identVoicePath()
{
    return soundsDir() + QStringLiteral("/ident.wav");
}

QString metricsFilePath()
{
    return exchangeFilePath(QStringLiteral("vokar-metrics.prom"));
}

QString textfileCollectorDir()
{
    const QString system = QStringLiteral("/var/lib/prometheus/node-exporter");
    return appRoot() == QLatin1String("/opt/vokar-appliance") ? system : appRoot() + system;
}
