#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <vector>

// The Prometheus text exposition format (version 0.0.4): families of
// samples, each with its HELP and TYPE lines, label values escaped.

enum class MetricType { Gauge, Counter };

struct MetricSample
{
    QVector<QPair<QString, QString>> labels; // name, value; in this order
    double value = 0;
};

struct MetricFamily
{
    QString name; // counters end in "_total"
    QString help;
    MetricType type = MetricType::Gauge;
    std::vector<MetricSample> samples;
};

// The content type a scraper is told.
inline constexpr const char kExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// A sample value as the format writes it: "NaN", "+Inf", "-Inf", whole
// numbers without exponent or fraction, others in the shortest form that
// reads back to the same double.
QString formatMetricValue(double value);
// Backslash, double quote and line feed escaped.
QString escapeLabelValue(const QString &value);
// Backslash and line feed escaped.
QString escapeHelp(const QString &help);
// [a-zA-Z_:][a-zA-Z0-9_:]* for metrics, without ':' for labels.
bool isValidMetricName(const QString &name);
bool isValidLabelName(const QString &name);

QByteArray exposition(const std::vector<MetricFamily> &families);
