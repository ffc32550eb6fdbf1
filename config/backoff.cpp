/*
 * Computes one retry delay: a step of 1000 gives 900 to 1100, then doubles up to the cap.
 */
#include "config/backoff.h"

#include <QRandomGenerator>

#include <algorithm>

int Backoff::next(QRandomGenerator &random)
{
    const int base = step();
    const int spread = base / 10;
    const int delay = base + (spread > 0 ? random.bounded(-spread, spread + 1) : 0);
    m_stepMs = std::min(base * 2, m_maxMs);
    return std::max(delay, 0);
}
