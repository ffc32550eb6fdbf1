#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

// Syslog priority prefix of a message type: "<7>" debug, "<6>" info,
// "<4>" warning, "<3>" critical, "<2>" fatal.
QByteArray priorityPrefix(QtMsgType type);

// True when JOURNAL_STREAM ("<device>:<inode>", set by the service manager)
// names the file that standard error is: only then does the journal read
// the prefixes. Anything else (unset, malformed, another file) is false.
bool isJournalStream(const char *journalStream, dev_t device, ino_t inode);

// Installs the message handler: when standard error is the journal, each line
// begins with its priority prefix; otherwise lines are written as Qt writes
// them.
void installLogHandler();
