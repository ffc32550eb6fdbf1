/*
 * Turns samples into text, speed and pitch in successive passes. Loud stretches become marks, the
 * shortest mark or gap becomes the time unit, and lengths in that unit decide between dot and dash
 * and between letter and word gaps. The same pass notes where each mark should start in ideal
 * units, and a line fitted to those positions gives the speed. The pitch comes last, measured
 * inside each mark.
 */
#include "tests/support/fakes/morsedecoder.h"

#include <QHash>

#include <cmath>
#include <cstdlib>

namespace {

// The international code, letter by letter, then the figures and the
// fraction bar.
const QHash<QString, QChar> &signs()
{
    static const QHash<QString, QChar> table = [] {
        const char *letters[] = {".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
                                 ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
                                 "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
        const char *figures[] = {"-----", ".----", "..---", "...--", "....-",
                                 ".....", "-....", "--...", "---..", "----."};
        QHash<QString, QChar> t;
        // The position in the array decides the character, so both lists must stay in order.
        for (int i = 0; i < 26; ++i)
            t.insert(QLatin1String(letters[i]), QChar('A' + i));
        for (int i = 0; i < 10; ++i)
            t.insert(QLatin1String(figures[i]), QChar('0' + i));
        t.insert(QStringLiteral("-..-."), QChar('/'));
        return t;
    }();
    return table;
}

} // namespace

double measurePitch(const QVector<qint16> &samples, qint64 from, qint64 to, int rate)
{
    // The loop looks back at sample i - 1, so it cannot start at 0.
    from = qMax<qint64>(1, from);
    to = qMin<qint64>(samples.size(), to);
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (qint64 i = from; i < to; ++i) {
        const double a = samples[int(i - 1)];
        const double b = samples[int(i)];
        if (a < 0 && b >= 0) {
            // Interpolates between the two samples: from -100 to 300 the crossing lies a quarter
            // of the way along.
            const double at = double(i - 1) + (-a) / (b - a);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // Five crossings enclose four cycles; spread over 400 samples at 8000 Hz they give 80 Hz.
    return (crossings - 1) * double(rate) / (last - first);
}

MorseReading decodeMorse(const QVector<qint16> &samples, int rate)
{
    MorseReading reading;
    int peak = 0;
    for (qint16 s : samples)
        peak = qMax(peak, std::abs(int(s)));
    // Near silence returns an empty reading, with no marks and zero speed and pitch.
    if (peak < 100)
        return reading;

    // Samples above half the peak, joined across the dips of each cycle
    // (up to half a period of the lowest pitch worth hearing).
    const int threshold = peak / 2;
    const qint64 join = rate / 500;
    qint64 runStart = -1;
    qint64 lastAbove = -1;
    for (qint64 i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[int(i)])) <= threshold)
            continue;
        // At 8000 Hz join is 16 samples, so a quiet stretch must last longer than that to end a
        // mark.
        if (runStart >= 0 && i - lastAbove > join) {
            reading.marks.append({runStart, lastAbove + 1 - runStart});
            runStart = -1;
        }
        if (runStart < 0)
            runStart = i;
        lastAbove = i;
    }
    if (runStart >= 0)
        reading.marks.append({runStart, lastAbove + 1 - runStart});

    const QVector<MorseMark> &marks = reading.marks;
    // The samples must hold at least one mark or gap of a single unit, as all other lengths are
    // judged against the shortest.
    double unit = 1e300;
    for (int i = 0; i < marks.size(); ++i) {
        unit = qMin(unit, double(marks[i].length));
        if (i > 0)
            unit = qMin(unit, double(marks[i].start - marks[i - 1].start - marks[i - 1].length));
    }

    // Each mark's start in units of the code, for the speed.
    QVector<double> units;
    QString code;
    double position = 0;
    for (int i = 0; i < marks.size(); ++i) {
        if (i > 0) {
            const double gap = (marks[i].start - marks[i - 1].start - marks[i - 1].length) / unit;
            // The limits lie midway between the nominal gaps of 1, 3 and 7 units. With a unit of
            // 480 samples, a gap of 1440 ends a letter and one of 3360 also ends a word.
            if (gap >= 2) {
                reading.text += signs().value(code, QChar('?'));
                code.clear();
            }
            if (gap >= 5)
                reading.text += QLatin1Char(' ');
            // Adds the nominal length, not the measured one, so timing errors stay out of the
            // reference scale.
            position += gap >= 5 ? 7 : gap >= 2 ? 3 : 1;
        }
        units.append(position);
        const bool dash = marks[i].length / unit >= 2;
        code += dash ? QLatin1Char('-') : QLatin1Char('.');
        position += dash ? 3 : 1;
    }
    // No gap follows the last letter, so it is looked up here.
    if (!code.isEmpty())
        reading.text += signs().value(code, QChar('?'));

    // Least squares of start against units: samples per unit.
    if (marks.size() >= 2) {
        double su = 0, ss = 0, suu = 0, sus = 0;
        const int n = marks.size();
        for (int i = 0; i < n; ++i) {
            su += units[i];
            ss += marks[i].start;
            suu += units[i] * units[i];
            sus += units[i] * marks[i].start;
        }
        const double slope = (n * sus - su * ss) / (n * suu - su * su);
        // A unit lasts 1200 / wpm milliseconds: a slope of 480 samples at 8000 Hz is 60 ms, hence
        // 20 wpm.
        reading.wpm = 1200.0 / (slope * 1000.0 / rate);
    }

    // The steady part: clear of the edges.
    const qint64 margin = rate * 6 / 1000;
    double cycles = 0;
    double weight = 0;
    for (const MorseMark &m : marks) {
        const qint64 length = m.length - 2 * margin;
        const double hz = measurePitch(samples, m.start + margin, m.start + m.length - margin, rate);
        // Marks too short to leave two crossings between the margins are left out; the others
        // count by their steady length.
        if (hz <= 0)
            continue;
        cycles += hz * length;
        weight += length;
    }
    reading.hz = weight > 0 ? cycles / weight : 0;
    return reading;
}
