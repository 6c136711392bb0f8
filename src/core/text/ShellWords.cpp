/*
 * Quotes each word separately before joining, so only the blanks between words stand outside
 * quotes.
 */
#include "core/text/ShellWords.h"

QString shellQuotedWord(const QString& word)
{
    QString quoted = word;
    // The inserted text closes the quotes, adds an escaped quote and reopens them.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellCommandLine(const QStringList& words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& word : words)
        quoted.append(shellQuotedWord(word));
    return quoted.join(QLatin1Char(' '));
}
