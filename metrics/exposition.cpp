/*
 * Renders metric families as the text a Prometheus scraper reads. exposition() writes the HELP and
 * TYPE lines of a family and then one line per sample, passing help texts, label values and
 * numbers through the formatting functions. Names are written as they are given, so they must
 * already satisfy the two validity checks.
 */
#include "metrics/exposition.h"

#include <QRegularExpression>

#include <cmath>

QString formatMetricValue(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    // Counters of whole events stay exact and readable up to 2^53.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QString::number(qint64(value));
    // Tries 15 and 16 digits before settling for 17, which are enough for any double. 0.1 passes
    // at 15 as "0.1"; the sum 0.1 + 0.2 needs all 17 and gives "0.30000000000000004".
    for (int precision = 15; precision < 17; ++precision) {
        const QString text = QString::number(value, 'g', precision);
        if (text.toDouble() == value)
            return text;
    }
    return QString::number(value, 'g', 17);
}

QString escapeLabelValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    // Goes character by character, so a backslash that was just added is not escaped again.
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

QString escapeHelp(const QString &help)
{
    QString out = help;
    // Backslashes go first; in the other order the one added for a line feed would be doubled.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

bool isValidMetricName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
    return re.match(name).hasMatch();
}

bool isValidLabelName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
    // Label names that begin with two underscores are reserved for Prometheus itself.
    return re.match(name).hasMatch() && !name.startsWith(QLatin1String("__"));
}

QByteArray exposition(const std::vector<MetricFamily> &families)
{
    QString text;
    for (const MetricFamily &family : families) {
        // arg() with both texts replaces in a single pass, so a "%1" inside a help text stays as
        // written.
        text += QStringLiteral("# HELP %1 %2\n").arg(family.name, escapeHelp(family.help));
        text += QStringLiteral("# TYPE %1 %2\n")
                    .arg(family.name, family.type == MetricType::Counter ? QLatin1String("counter")
                                                                         : QLatin1String("gauge"));
        for (const MetricSample &sample : family.samples) {
            text += family.name;
            // A sample without labels gets no braces: "name 1" rather than "name{} 1".
            if (!sample.labels.isEmpty()) {
                QStringList pairs;
                for (const auto &label : sample.labels)
                    pairs << QStringLiteral("%1=\"%2\"").arg(label.first, escapeLabelValue(label.second));
                text += QLatin1Char('{') + pairs.join(QLatin1Char(',')) + QLatin1Char('}');
            }
            text += QLatin1Char(' ') + formatMetricValue(sample.value) + QLatin1Char('\n');
        }
    }
    return text.toUtf8();
}
