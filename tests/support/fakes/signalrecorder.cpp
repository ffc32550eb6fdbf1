/*
 * Records the signals of an object without knowing their signatures at compile time. The
 * constructor connects them by index to one slot number that no declared method has, and
 * qt_metacall answers that number by looking up the sender's signal and rendering its arguments
 * into log.
 */
#include "tests/support/fakes/signalrecorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QVariant>
#include <QVariantMap>

namespace {

// The one slot index every signal is connected to (beyond QObject's own methods).
const int kRecordSlot = QObject::staticMetaObject.methodCount();

QString render(const QVariant &value)
{
    // This type's id is assigned at run time, so it cannot be a case label below.
    if (value.userType() == qMetaTypeId<QList<QVariantMap>>()) {
        QJsonArray array;
        for (const QVariantMap &map : value.value<QList<QVariantMap>>())
            array.append(QJsonObject::fromVariantMap(map));
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    switch (value.userType()) {
    case QMetaType::QString:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    case QMetaType::QByteArray:
        return QLatin1Char('"') + QString::fromLatin1(value.toByteArray()) + QLatin1Char('"');
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QStringList:
        return QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(value.toStringList())).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantMap:
        return QString::fromUtf8(
            QJsonDocument(QJsonObject::fromVariantMap(value.toMap())).toJson(QJsonDocument::Compact));
    default:
        // Numbers end up here; a type without a string conversion yields an empty text.
        return value.toString();
    }
}

} // namespace

SignalRecorder::SignalRecorder(QObject *source)
{
    const QMetaObject *meta = source->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        // Signals of QObject itself, such as destroyed, are passed over. The direct connection
        // runs the slot inside the emission, while the argument pointers are still valid.
        if (meta->method(i).methodType() == QMetaMethod::Signal &&
            i >= QObject::staticMetaObject.methodCount())
            QMetaObject::connect(source, i, this, kRecordSlot, Qt::DirectConnection);
    }
}

int SignalRecorder::qt_metacall(QMetaObject::Call call, int id, void **args)
{
    // QObject handles its own methods and subtracts their count from the rest, so kRecordSlot
    // arrives as 0.
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id == 0) {
        const QMetaMethod signal = sender()->metaObject()->method(senderSignalIndex());
        QStringList rendered;
        // args[0] is reserved for the return value, hence the i + 1.
        for (int i = 0; i < signal.parameterCount(); ++i)
            rendered << render(QVariant(signal.parameterType(i), args[i + 1]));
        log << QString::fromLatin1(signal.name()) + QLatin1Char('(') + rendered.join(QStringLiteral(", ")) +
                   QLatin1Char(')');
    }
    return id - 1;
}

QStringList SignalRecorder::without(const QStringList &names) const
{
    QStringList kept;
    for (const QString &entry : log) {
        // The name is what precedes the first bracket, and it must match exactly.
        if (!names.contains(entry.section(QLatin1Char('('), 0, 0)))
            kept << entry;
    }
    return kept;
}
