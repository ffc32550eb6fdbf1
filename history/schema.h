#pragma once

#include <QSqlDatabase>
#include <QString>

// The history's one table and its indexes. Version 1; a later version adds
// its steps here, keyed on PRAGMA user_version.
inline constexpr int kHistorySchemaVersion = 1;

// Creates what is missing; false and the reason when the file refuses.
bool applyHistorySchema(QSqlDatabase &db, QString *error);

// The daemon's connection: write-ahead log, every commit synced (a committed
// over survives a power cut), a bounded log file, a short busy wait.
bool applyWriterPragmas(QSqlDatabase &db, QString *error);
