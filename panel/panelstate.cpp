/*
 * Builds the state the request handlers share, and passes their commands to the daemon as JSON
 * files in the exchange directory.
 */
#include "panel/panelstate.h"

#include "config/paths.h"
#include "panel/dropfile.h"
#include "panel/requestguard.h"

#include <QDateTime>
#include <QJsonDocument>

PanelState::PanelState(const PanelConfig &c, PanelClock clock)
    : config(c), knownHostNames(machineHostNames()), sessions(clock, qint64(c.sessionIdleS) * 1000),
      limiter(clock)
{
    for (const QString &name : c.hostNames)
        knownHostNames.push_back(name.toStdString());
}

std::optional<QString> dropCommand(PanelState &state, const QJsonObject &command, QString *error)
{
    QString name;
    {
        // The lock covers only the choice of a name, as the namer is shared between threads; the
        // file is written outside it, so a slow disk does not hold up other requests here.
        std::lock_guard<std::mutex> lock(state.namerMutex);
        name = state.namer.next(QDateTime::currentMSecsSinceEpoch(), command.value("action").toString());
    }
    if (!dropFile(exchangeDir(), name, QJsonDocument(command).toJson(QJsonDocument::Compact), 0640, error))
        return std::nullopt;
    return name;
}
