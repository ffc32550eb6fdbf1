#pragma once

#include <QString>

// ALSA's library reports its own errors ("ALSA lib confmisc.c:...") straight
// to standard error, untagged and at no priority. installAlsaLogHandler()
// sends them through the daemon's logger instead, at debug level under
// "[Audio]". Call before the first device is opened.
void installAlsaLogHandler();

// The text of one ALSA library report (pure): "<file>:<line>:(<function>) <message>",
// followed by ": <error text>" when err is not 0.
QString alsaReportText(const char *file, int line, const char *function, int err, const QString &message);
