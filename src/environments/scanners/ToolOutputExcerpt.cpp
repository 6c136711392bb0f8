#include "environments/scanners/ToolOutputExcerpt.h"

#include "core/text/GraphemeText.h"

QString toolOutputExcerpt(const QString& output)
{
    QString escaped = output;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\n', QStringLiteral("\\n"));
    escaped.replace(u'\r', QStringLiteral("\\r"));
    return leadingGraphemes(escaped, toolOutputExcerptLength);
}
