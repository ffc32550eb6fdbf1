#include "app/dispatch.h"

#include "exchange/command.h"
#include "exchange/intake.h"

#include <QDebug>

void pollCommandFiles()
{
    takeCommandFiles(handleCommand);
}

void handleCommand(const QJsonObject &object)
{
    const Command command = Command::from(object);
    if (!runOperatorCommand(command))
        runAdminCommand(command);
}

void refuseCommand(const Command &command)
{
    qWarning() << "[Appliance] Command refused, a value may not go into a control line:" << command.action;
}
