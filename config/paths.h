#pragma once

#include <QString>

// Every fixed path of the daemon derives from one root. The root itself is
// linked in by the executable (app/root.cpp for the daemon, a settable one
// for the unit tests), so the production binary has no way to move it.
QString appRoot();

QString configDir();                           // <root>/config
QString configFileName();                      // <root>/config/config.json (no directory is created)
QString exchangeDir();                         // <root>/tmp
QString statusFilePath();                      // <root>/tmp/vokar-status.json
QString vuFilePath();                          // <root>/tmp/vokar-vu.json
QString roomUsersFilePath();                   // <root>/tmp/vokar-userlist.json
QString roomsFilePath();                       // <root>/tmp/vokar-rooms.json
QString onlineUsersFilePath();                 // <root>/tmp/vokar-online-users.json
QString adminUsersFilePath();                  // <root>/tmp/vokar-admin-users.json
QString serverInfoFilePath();                  // <root>/tmp/vokar-server-info.json
QString loginTriggerPath();                    // <root>/tmp/login-cred.json
QString lastHeardFilePath();                   // <root>/tmp/vokar-lastheard.json
QString exchangeFilePath(const QString &name); // <root>/tmp/<name>
QString metricsFilePath();                     // <root>/tmp/vokar-metrics.prom
// Debian's node exporter reads *.prom files here (its textfile collector).
// A root other than the installed one (tests, the demo) has its own under itself.
QString textfileCollectorDir();
QString soundsDir();      // <root>/sounds
QString totWarningPath(); // <root>/sounds/tot_warning.wav
QString identVoicePath(); // <root>/sounds/ident.wav

// The persistent state (the history), outside the exchange tmpfs: linked in
// by the executable like the root (/var/lib/vokar-appliance for the daemon).
QString stateDir();
QString historyFilePath(); // <state>/history.sqlite

// Command files are named "vokar-cmd-" + any text + ".json".
inline constexpr const char commandFilePrefix[] = "vokar-cmd-";
inline constexpr const char commandFileSuffix[] = ".json";
