#include "exchange/intake.h"

#include "config/jsonread.h"
#include "config/paths.h"
#include "exchange/requestfile.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>

#include <algorithm>

namespace {
RequestFileTaker &commandFileTaker()
{
    static RequestFileTaker taker;
    return taker;
}
} // namespace

bool isCommandFileName(const QString &name)
{
    static const QString prefix = QLatin1String(commandFilePrefix);
    static const QString suffix = QLatin1String(commandFileSuffix);
    return name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix, Qt::CaseInsensitive) &&
           name.endsWith(suffix, Qt::CaseInsensitive);
}

QStringList commandFileNames(const QString &dir)
{
    QStringList names;
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : entries) {
        // A link to a directory is a link: it is refused like every other one.
        const QFileInfo info(dir + QLatin1Char('/') + name);
        if (isCommandFileName(name) && !(info.isDir() && !info.isSymLink()))
            names.append(name);
    }
    // QString's operator< compares UTF-16 code units: the plain code order.
    std::sort(names.begin(), names.end());
    return names;
}

void takeCommandFiles(const std::function<void(const QJsonObject &)> &run)
{
    const QString dir = exchangeDir();
    const QStringList names = commandFileNames(dir);
    QStringList paths;
    for (const QString &name : names)
        paths.append(dir + QLatin1Char('/') + name);
    RequestFileTaker &taker = commandFileTaker();
    taker.forgetAllBut(paths);

    for (const QString &path : qAsConst(paths)) {
        const TakenRequest taken = taker.take(path);
        const QString name = QFileInfo(path).fileName();
        switch (taken.status) {
        case TakenRequest::Missing:
        case TakenRequest::Unreadable:
        case TakenRequest::Seen:
            continue;
        case TakenRequest::Refused:
            qWarning() << "[Appliance] Command file refused, not a regular file:" << name;
            continue;
        case TakenRequest::TooLarge:
            qWarning() << "[Appliance] Command file refused, larger than 64 KiB:" << name;
            continue;
        case TakenRequest::Taken:
            break;
        }
        if (taken.undeletable)
            qWarning() << "[Appliance] Cannot delete command file, it runs only once while unchanged:"
                       << name;
        if (taken.content.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = parseJsonDocument(taken.content, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            continue;
        run(doc.object());
    }
}
