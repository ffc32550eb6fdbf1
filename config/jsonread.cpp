/*
 * Reads JSON in two ways: typed lookups that fall back to a default, and a byte scan that runs
 * ahead of Qt's parser. parseJsonDocument() hands the text to QJsonDocument only when scanJson()
 * finds neither a repeated key nor too deep a nesting. The scan keeps a stack of open brackets
 * and, for each open object, the keys met so far.
 */
#include "config/jsonread.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

QString jsonString(const QJsonObject &object, const QString &key, const QString &def)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : def;
}

std::optional<int> wholeNumber(double number)
{
    if (!std::isfinite(number) || std::floor(number) != number)
        return std::nullopt;
    // The range is checked before the cast, because converting an out-of-range double to int is
    // undefined. 3.0 gives 3, while 3.5 and 2147483648 give nothing.
    if (number < double(std::numeric_limits<int>::min()) || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

int jsonInt(const QJsonObject &object, const QString &key, int def)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return def;
    return wholeNumber(value.toDouble()).value_or(def);
}

bool jsonBool(const QJsonObject &object, const QString &key, bool def)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : def;
}

double jsonNumber(const QJsonObject &object, const QString &key, double def)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : def;
}

namespace {

// A key as the parser will see it: escapes decoded.
QByteArray decodedKey(const QByteArray &raw)
{
    if (!raw.contains('\\'))
        return raw;
    const QJsonDocument one = QJsonDocument::fromJson("[\"" + raw + "\"]");
    return one.isArray() ? one.array().at(0).toString().toUtf8() : raw;
}

struct Level
{
    bool object = false;
    bool expectKey = false;
    QSet<QByteArray> keys;
};

} // namespace

JsonScan scanJson(const QByteArray &json, int maxDepth, int *offset)
{
    std::vector<Level> levels;
    const int n = json.size();
    for (int i = 0; i < n; ++i) {
        const char c = json.at(i);
        if (c == '"') {
            const int start = i + 1;
            int j = start;
            // An escape takes two bytes, so \" does not end the string. In text that breaks off, j
            // may pass n, hence the min() below.
            while (j < n && json.at(j) != '"')
                j += json.at(j) == '\\' ? 2 : 1;
            // Only the first string after an object's opening brace or comma is a key; clearing
            // the flag makes the next one a value.
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                levels.back().expectKey = false;
                const QByteArray key = decodedKey(json.mid(start, std::min(j, n) - start));
                if (levels.back().keys.contains(key)) {
                    if (offset)
                        *offset = i;
                    return JsonScan::RepeatedKey;
                }
                levels.back().keys.insert(key);
            }
            i = j;
        } else if (c == '{' || c == '[') {
            // Checked before the push, so the stack never holds more than maxDepth levels.
            if (int(levels.size()) >= maxDepth) {
                if (offset)
                    *offset = i;
                return JsonScan::TooDeep;
            }
            levels.push_back(Level{c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            // The text need not be valid: a closing bracket with nothing open is passed over.
            if (!levels.empty())
                levels.pop_back();
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expectKey = true;
        }
    }
    return JsonScan::Plain;
}

bool jsonRepeatsKey(const QByteArray &json, int *offset)
{
    return scanJson(json, kMaxJsonDepth, offset) == JsonScan::RepeatedKey;
}

QJsonDocument parseJsonDocument(const QByteArray &json, QJsonParseError *error)
{
    int at = 0;
    const JsonScan scan = scanJson(json, kMaxJsonDepth, &at);
    if (scan != JsonScan::Plain) {
        if (error) {
            error->error =
                scan == JsonScan::TooDeep ? QJsonParseError::DeepNesting : QJsonParseError::IllegalValue;
            error->offset = at;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(json, error);
}

TextPosition textPosition(const QByteArray &text, int offset)
{
    TextPosition at;
    const int end = std::clamp(offset, 0, int(text.size()));
    for (int i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++at.line;
            at.column = 1;
        } else if ((c & 0xC0) != 0x80) { // not a continuation byte: a new character
            ++at.column;
        }
    }
    return at;
}
