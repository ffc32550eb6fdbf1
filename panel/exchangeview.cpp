/*
 * Reads and parses a file without holding the lock, then takes the mutex only to update and look
 * up the last good value of that path.
 */
#include "panel/exchangeview.h"

#include "config/jsonread.h"
#include "config/safefile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ExchangeView::Reading ExchangeView::read(const QString &path, qint64 nowEpochMs)
{
    Reading reading;
    const QFileInfo info(path);
    if (info.exists())
        reading.ageMs = nowEpochMs - info.lastModified().toMSecsSinceEpoch();
    QJsonValue parsed(QJsonValue::Undefined);
    if (const std::optional<QByteArray> bytes = readPlainFile(path, 1024 * 1024)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError)
            parsed = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!parsed.isUndefined())
        m_last.insert(path, parsed);
    // The age is that of the file now, even when the value is an earlier reading. A path never
    // read with success gives null.
    reading.value = m_last.value(path);
    return reading;
}
