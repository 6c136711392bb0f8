#pragma once

#include <QString>
#include <QStringList>

// Text put into a shell command line as words that the shell neither expands nor splits: each
// word in single quotes, every single quote inside written as '\''. An empty word is ''.
QString shellQuotedWord(const QString& word);
// The quoted words joined by single blanks.
QString shellCommandLine(const QStringList& words);
