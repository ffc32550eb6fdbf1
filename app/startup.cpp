#include "app/startup.h"

#include <QCoreApplication>

int runAppliance(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return app.exec();
}
