/*
 * Turns text into Morse tone segments, with times counted in dot lengths and converted to samples
 * only at the end.
 */
#include "ident/cw.h"

#include <QHash>

#include <cmath>

namespace {

const QHash<QChar, QString> &morseTable()
{
    static const QHash<QChar, QString> table = {
        {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},     {'F', "..-."},
        {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},  {'K', "-.-"},   {'L', ".-.."},
        {'M', "--"},    {'N', "-."},    {'O', "---"},   {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},
        {'S', "..."},   {'T', "-"},     {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},
        {'Y', "-.--"},  {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
        {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."}, {'9', "----."},
        {'/', "-..-."},
    };
    return table;
}

constexpr int kDot = 1;
constexpr int kDash = 3;
constexpr int kElementGap = 1;
constexpr int kLetterGap = 3;
constexpr int kWordGap = 7;

} // namespace

QString morseFor(QChar c)
{
    // A character without a sign gives an empty string, which cwMarks() takes as a reason to skip
    // it.
    return morseTable().value(c.toUpper());
}

double cwDotMs(int wpm)
{
    // The usual PARIS timing of 50 dots a word: 20 words a minute make a dot of 60 ms. The speed
    // has to be above zero.
    return 1200.0 / wpm;
}

std::vector<ToneSegment> cwMarks(const QString &text, int wpm, double hz, int rate)
{
    const double dotSamples = cwDotMs(wpm) * rate / 1000.0;
    // Rounds the whole position and not each dot, so errors do not add up: at 533.33 samples a
    // dot, 3 units give 1600 and not 1599.
    auto at = [dotSamples](int units) { return qint64(std::llround(units * dotSamples)); };

    std::vector<ToneSegment> marks;
    int units = 0;      // where the next element may start
    int pendingGap = 0; // the gap owed before it
    for (const QChar c : text) {
        if (c.isSpace()) {
            // Leading spaces add nothing, and several in a row still make one word gap.
            if (!marks.empty())
                pendingGap = kWordGap;
            continue;
        }
        const QString code = morseFor(c);
        if (code.isEmpty())
            continue;
        // The gap is added only when another sign follows, so the text does not end in silence. In
        // "A E" the A covers units 0 to 5 and the E starts at 12.
        units += pendingGap;
        for (int i = 0; i < code.size(); ++i) {
            if (i > 0)
                units += kElementGap;
            const int length = code[i] == QLatin1Char('-') ? kDash : kDot;
            marks.push_back({at(units), at(units + length) - at(units), hz});
            units += length;
        }
        pendingGap = kLetterGap;
    }
    return marks;
}

std::unique_ptr<ToneSource> cwSource(const QString &text, int wpm, double hz, double levelDb, int rate)
{
    return std::make_unique<ToneSource>(cwMarks(text, wpm, hz, rate), rate, dbfsAmplitude(levelDb));
}
