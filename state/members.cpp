/*
 * Keeps one id-to-name table, replaced whole by each new list; an unlisted id 17 reads "user 17".
 */
#include "state/members.h"

namespace {

QHash<int, QString> memberNames;

} // namespace

void setMemberNames(const QHash<int, QString> &names)
{
    memberNames = names;
}

QString displayNameFor(int id)
{
    const auto it = memberNames.constFind(id);
    if (it != memberNames.constEnd())
        return it.value();
    return QStringLiteral("user %1").arg(id);
}
