#include "environments/scanners/ToolOutputExcerpt.h"

#include "core/text/GraphemeText.h"

QString toolOutputExcerpt(const QString& output)
{
    // The logger escapes backslashes and line breaks where it writes the line.
    return leadingGraphemes(output, toolOutputExcerptLength);
}
