/*
 * Maps the many spellings of an approval answer to four fixed words through one lookup table.
 */
#include "codex/runtime/CodexApprovalDecision.h"

#include <QHash>

std::optional<QString> normalizedApprovalDecision(const QString& word)
{
    // Built on the first call and shared by later ones; its keys must be lower case, because the
    // lookup lowers only the incoming word.
    static const QHash<QString, QString> decisions = [] {
        QHash<QString, QString> table;
        for (const char* accept : {"approve", "approved", "accept", "accepted", "yes"})
            table.insert(QLatin1StringView(accept), QStringLiteral("accept"));
        for (const char* always :
             {"approve_for_session", "approved_for_session", "accept_for_session", "acceptforsession", "always"})
            table.insert(QLatin1StringView(always), QStringLiteral("acceptForSession"));
        for (const char* cancel : {"cancel", "abort"})
            table.insert(QLatin1StringView(cancel), QStringLiteral("cancel"));
        for (const char* decline : {"deny", "denied", "reject", "rejected", "decline", "no"})
            table.insert(QLatin1StringView(decline), QStringLiteral("decline"));
        return table;
    }();
    // "Approved_For_Session" is looked up as "approved_for_session" and gives "acceptForSession".
    // White space is not trimmed, so "yes " gives none.
    const auto found = decisions.constFind(word.toLower());
    if (found == decisions.constEnd())
        return std::nullopt;
    return *found;
}
