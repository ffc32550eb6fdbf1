#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QVector>

// The keying rule, without any I/O: from what the room's lists, the time-out,
// the operator and the board said, whether the transmitter should be keyed.

// A member that a list shows transmitting.
struct Talker
{
    int userId = 0; // 0 when the list carries no id
    QString callsign;
    // The gateway name the list gives, for the history; the initialiser keeps
    // two-field lists {id, callsign} free of warnings.
    QString name = {};
};

// The same member across lists: by account id where the list carries one,
// else by callsign regardless of case.
QString talkerKey(const Talker &talker);

// The gateway's own entry: its account id from the login answer where both
// sides carry one, else its callsign compared without regard to case (the
// login sends it upper-cased).
bool isOwnEntry(int recordUserId, const QString &callsign, int ownUserId, const QString &ownCallsign);

// Account id of a member record: "user_id" if present, else "id".
int recordUserId(const QVariantMap &record);

// The members of a list who talk, own entry excluded, in list order.
QVector<Talker> talkersOf(const QList<QVariantMap> &users, int ownUserId, const QString &ownCallsign);

struct KeyingState
{
    bool inRoom = false;
    QVector<Talker> talkers;     // others talking per the last list of the current room
    QSet<QString> timedOut;      // talker keys whose over timed out and has not ended
    bool holdUntilQuiet = false; // released until no list shows anybody talking
    bool speakerMuted = false;
    bool stopped = false;
    bool leaving = false; // asked to leave or change the room, no answer yet

    // The talker PTT would be keyed for: the last one in list order that is
    // not timed out; empty when none.
    const Talker *keyingTalker() const;
    bool wantsKeyed() const;

    // A list of the current room: its talkers replace the earlier ones; a
    // timed-out talker no longer listed as talking has ended his over.
    void listed(const QVector<Talker> &now);
    // Leaving or changing the room, or the lost connection: nobody is known to talk.
    void forgetRoom();
    // The time-out of `userId`'s over: that talker, or every listed talker
    // when none carries the id, stays released until his over ends.
    void timedOutFor(int userId);
};

// Re-sends of PTT after a board reset allowed in a sliding minute.
class ResendBudget
{
public:
    static constexpr int kPerMinute = 3;
    static constexpr qint64 kWindowMs = 60000;

    // True, and counted, when one more re-send fits into the last minute.
    bool take(qint64 nowMs);
    void clear() { m_times.clear(); }

private:
    QVector<qint64> m_times;
};
