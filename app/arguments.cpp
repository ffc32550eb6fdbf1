#include "app/arguments.h"

#include "config/paths.h"
#include "state/version.h"

ArgumentAction parseArguments(const QStringList &args)
{
    if (args.isEmpty())
        return ArgumentAction::Run;
    if (args.size() == 1 && args.at(0) == QLatin1String("--version"))
        return ArgumentAction::Version;
    if (args.size() == 1 && args.at(0) == QLatin1String("--help"))
        return ArgumentAction::Help;
    return ArgumentAction::Invalid;
}

QString versionText()
{
    return QStringLiteral("%1 %2\n").arg(QLatin1String(kAppName), QLatin1String(kAppVersion));
}

QString helpText()
{
    return QStringLiteral("Usage: vokar-appliance [--help | --version]\n"
                          "Gateway between a radio (sound card and interface board) and the Vokar Dravel\n"
                          "voice network. It takes no options: its settings are in %1,\n"
                          "normally edited through the web UI.\n"
                          "It runs as the service vokar-appliance (systemctl status vokar-appliance);\n"
                          "only one instance runs at a time.\n")
        .arg(configFileName());
}
