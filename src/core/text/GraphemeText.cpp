#include "core/text/GraphemeText.h"

#include <QTextBoundaryFinder>

QString lastGraphemes(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype taken = 0;
    while (taken < count && finder.toPreviousBoundary() > 0)
        ++taken;
    if (taken < count)
        return text;
    return text.mid(finder.position());
}

QString leadingGraphemes(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    if (taken < count || finder.position() < 0)
        return text;
    return text.left(finder.position());
}
