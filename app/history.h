#pragma once

#include <QString>

// The history of overs: the writer thread on the history file, fed by the
// over tracker's events, and the live last-heard exchange file rewritten
// at each start and end. Nothing here waits for the disk.

// At start-up, after the configuration is loaded.
void startHistory();
// At the stop: writes what is queued (at most about a second), then closes.
void stopHistory();

// One identification of the gateway, as a row of its own.
void recordIdentification(qint64 startMs, qint64 durationMs, const QString &mode);
