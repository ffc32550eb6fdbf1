#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

// The one rule for integers read from JSON or from server records: a number
// counts only when it is whole and within the int range.
std::optional<int> wholeNumber(double number);

// Typed reads of one key. A key that is missing or holds another JSON type
// yields the default; for jsonInt so does a number that is not whole or lies
// outside the int range.
QString jsonString(const QJsonObject &object, const QString &key, const QString &def = QString());
int jsonInt(const QJsonObject &object, const QString &key, int def = 0);
bool jsonBool(const QJsonObject &object, const QString &key, bool def = false);
double jsonNumber(const QJsonObject &object, const QString &key, double def = 0.0);

// Parses JSON text like QJsonDocument::fromJson, but refuses a document in
// which an object repeats a key (error IllegalValue at the repeated key).
// For what peers send again and again (server lists, web-UI requests): a
// repeated key has no agreed meaning, and Qt's parser loses the memory of
// the value it replaces, which a peer repeating keys could use to grow the
// daemon. The configuration file is read with Qt's own rule (last key wins),
// so that a save never drops what the web UI wrote there.
// It also refuses a document nested deeper than kMaxJsonDepth (error
// DeepNesting): nothing the daemon reads nests beyond a few levels, and the
// scan for repeated keys keeps one entry per open bracket.
QJsonDocument parseJsonDocument(const QByteArray &json, QJsonParseError *error = nullptr);

constexpr int kMaxJsonDepth = 64;

// Pure scan of JSON text (which need not be valid): does some object repeat a
// key, or does the nesting go deeper than maxDepth? The scan stops at the
// first finding, so its memory is bounded by maxDepth levels.
enum class JsonScan { Plain, RepeatedKey, TooDeep };
JsonScan scanJson(const QByteArray &json, int maxDepth = kMaxJsonDepth, int *offset = nullptr);

// True when some object of the JSON text repeats a key within kMaxJsonDepth
// levels.
bool jsonRepeatsKey(const QByteArray &json, int *offset = nullptr);

// Line and column (both from 1, the column counted in characters) of a byte
// offset into UTF-8 text, such as QJsonParseError::offset, for messages a
// person can follow into an editor.
struct TextPosition
{
    int line = 1;
    int column = 1;
};
TextPosition textPosition(const QByteArray &text, int offset);
