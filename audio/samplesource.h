#pragma once

#include <QtGlobal>

// A sound the playout pulls a block per period of the card and mixes over
// the room: mono samples at the card's rate, made as they are asked for, so
// that nothing is rendered ahead and the event loop never waits on it.
class SampleSource
{
public:
    virtual ~SampleSource() = default;
    // Writes up to n samples; fewer only at the end.
    virtual int read(qint16 *out, int n) = 0;
    virtual qint64 remaining() const = 0;
};
