/*
 * Works out from stored facts whether PTT should be keyed. talkersOf() turns a member list into
 * talkers, listed() stores them, and wantsKeyed() weighs them against the flags. Overs that timed
 * out are remembered by talkerKey(), so they are recognised again in the next list.
 */
#include "app/keying.h"

#include "control/records.h"

#include <algorithm>

// The prefixes keep the two kinds of key apart: account 12 gives "#12", a callsign "12" gives
// "@12".
QString talkerKey(const Talker &talker)
{
    if (talker.userId > 0)
        return QStringLiteral("#%1").arg(talker.userId);
    return QStringLiteral("@") + talker.callsign.toUpper();
}

bool isOwnEntry(int recordUserId, const QString &callsign, int ownUserId, const QString &ownCallsign)
{
    // Two known ids settle it alone, even when the callsigns are equal.
    if (recordUserId > 0 && ownUserId > 0)
        return recordUserId == ownUserId;
    return callsign.compare(ownCallsign, Qt::CaseInsensitive) == 0;
}

int recordUserId(const QVariantMap &record)
{
    return variantInt(record.contains(QStringLiteral("user_id")) ? record.value(QStringLiteral("user_id"))
                                                                 : record.value(QStringLiteral("id")));
}

QVector<Talker> talkersOf(const QList<QVariantMap> &users, int ownUserId, const QString &ownCallsign)
{
    QVector<Talker> talkers;
    for (const QVariantMap &u : users) {
        if (!variantBool(u.value(QStringLiteral("is_transmitting"))))
            continue;
        const Talker t{recordUserId(u), u.value(QStringLiteral("callsign")).toString(),
                       u.value(u.contains(QStringLiteral("gateway_name")) ? QStringLiteral("gateway_name")
                                                                          : QStringLiteral("name"))
                           .toString()};
        if (!isOwnEntry(t.userId, t.callsign, ownUserId, ownCallsign))
            talkers.append(t);
    }
    return talkers;
}

const Talker *KeyingState::keyingTalker() const
{
    // The pointer returned leads into talkers, so it must not be kept across listed() or
    // forgetRoom().
    for (auto it = talkers.crbegin(); it != talkers.crend(); ++it)
        if (!timedOut.contains(talkerKey(*it)))
            return &*it;
    return nullptr;
}

bool KeyingState::wantsKeyed() const
{
    return !stopped && inRoom && !leaving && !speakerMuted && !holdUntilQuiet && keyingTalker();
}

void KeyingState::listed(const QVector<Talker> &now)
{
    talkers = now;
    QSet<QString> stillTalking;
    for (const Talker &t : now)
        stillTalking.insert(talkerKey(t));
    // Keys missing from this list are dropped, so the same member can key PTT again with his next
    // over.
    timedOut.intersect(stillTalking);
    if (now.isEmpty())
        holdUntilQuiet = false;
}

void KeyingState::forgetRoom()
{
    talkers.clear();
    timedOut.clear();
    holdUntilQuiet = false;
}

void KeyingState::timedOutFor(int userId)
{
    // An id of 0 matches nobody and so falls through to holding everyone.
    const auto it = std::find_if(talkers.cbegin(), talkers.cend(),
                                 [userId](const Talker &t) { return userId > 0 && t.userId == userId; });
    if (it != talkers.cend()) {
        timedOut.insert(talkerKey(*it));
        return;
    }
    // The frames cannot be told apart from the list: hold everybody talking now.
    for (const Talker &t : talkers)
        timedOut.insert(talkerKey(t));
}

bool ResendBudget::take(qint64 nowMs)
{
    // With re-sends at 0, 10000 and 20000 ms, one at 59999 is refused and one at 60000 passes, as
    // the first has expired. A refused one is not recorded.
    m_times.erase(
        std::remove_if(m_times.begin(), m_times.end(), [nowMs](qint64 t) { return nowMs - t >= kWindowMs; }),
        m_times.end());
    if (m_times.size() >= kPerMinute)
        return false;
    m_times.append(nowMs);
    return true;
}
