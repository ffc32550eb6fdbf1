// vokar-webui-peer: the web UI's side of the exchange directory for the demo.
//   vokar-webui-peer DIR login CALLSIGN PASSWORD
//   vokar-webui-peer DIR cmd '{"action":"join","room":"Lobby"}'
//   vokar-webui-peer DIR show vokar-rooms.json
// Requests are written under another name and renamed into place.

#include "webuipeer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vokar-webui-peer DIR login CALLSIGN PASSWORD | cmd JSON | show FILE\n");
        return 2;
    }
    WebUiPeer peer(args.at(1));
    const QString verb = args.at(2);
    if (verb == QLatin1String("login") && args.size() >= 5)
        return peer.dropLogin(args.at(3), args.at(4)) ? 0 : 1;
    if (verb == QLatin1String("cmd")) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(args.at(3).toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            std::fprintf(stderr, "vokar-webui-peer: not a JSON object\n");
            return 2;
        }
        const QString name = peer.dropCommand(doc.object());
        if (name.isEmpty())
            return 1;
        std::fprintf(stdout, "%s\n", qPrintable(name));
        return 0;
    }
    if (verb == QLatin1String("show")) {
        const std::optional<QJsonDocument> doc = peer.read(args.at(3));
        if (!doc)
            return 1;
        std::fprintf(stdout, "%s", doc->toJson(QJsonDocument::Indented).constData());
        return 0;
    }
    std::fprintf(stderr, "vokar-webui-peer: unknown request %s\n", qPrintable(verb));
    return 2;
}
