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

// A key as the parser compares it with the others of its object, or coarser:
// escapes decoded, an unpaired surrogate taken as U+FFFD (so the parser
// matches it against an unescaped key) and nothing kept past a NUL (the
// parser compares two unescaped keys only up to one). Two keys the parser
// calls equal always give the same text here; the reverse need not hold.
QString comparedKey(const QByteArray &raw)
{
    QString key = QString::fromUtf8(raw.constData(), raw.size());
    if (raw.contains('\\')) {
        const QJsonDocument one = QJsonDocument::fromJson("[\"" + raw + "\"]");
        if (one.isArray())
            key = one.array().at(0).toString();
    }
    QString compared;
    compared.reserve(key.size());
    for (int i = 0; i < key.size() && !key.at(i).isNull(); ++i) {
        const QChar c = key.at(i);
        if (c.isHighSurrogate() && i + 1 < key.size() && key.at(i + 1).isLowSurrogate()) {
            compared += c;
            compared += key.at(++i);
        } else {
            compared += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return compared;
}

struct Level
{
    bool object = false;
    bool expectKey = false;
    QSet<QString> keys;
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
            while (j < n && json.at(j) != '"')
                j += json.at(j) == '\\' ? 2 : 1;
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                levels.back().expectKey = false;
                const QString key = comparedKey(json.mid(start, std::min(j, n) - start));
                if (levels.back().keys.contains(key)) {
                    if (offset)
                        *offset = i;
                    return JsonScan::RepeatedKey;
                }
                levels.back().keys.insert(key);
            }
            i = j;
        } else if (c == '{' || c == '[') {
            if (int(levels.size()) >= maxDepth) {
                if (offset)
                    *offset = i;
                return JsonScan::TooDeep;
            }
            levels.push_back(Level{c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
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
