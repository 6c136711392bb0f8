/*
 * Cuts each line of git's short status by position into a path and a state code, keeping nothing
 * from one line to the next.
 */
#include "projectops/git/GitPorcelainStatus.h"

#include "core/text/SplitLines.h"

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedOfSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

} // namespace

QList<AgentGitFileChange> parseGitPorcelainStatus(QStringView status)
{
    QList<AgentGitFileChange> changes;
    for (const QString& line : splitLines(status)) {
        if (line.size() < 4)
            continue;
        changes.append({line.mid(3), trimmedOfSpacesAndTabs(QStringView(line).left(2))});
    }
    return changes;
}
