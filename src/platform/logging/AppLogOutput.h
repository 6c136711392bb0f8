#pragma once

#include <QtGlobal>

// Where the Agent's log lines go: standard error, written by a thread of its own, so that
// logging on a busy path (one line per request) never waits on the terminal or pipe behind it.
// Everything Qt logs goes this way once installed, AppLogger's entries among them: each entry
// is one whole line formatted as Qt formats it (QT_MESSAGE_PATTERN, or a pattern set before
// install(), applies), lines are written in the order they were logged, in batches a few
// milliseconds apart, an error-level entry is written before the call that logged it returns,
// and what is still buffered is written when the program ends. Qt's logging rules still decide
// which entries exist at all.
class AppLogOutput {
public:
    // Replaces Qt's message handler; once per process, from the main thread, early in main().
    static void install();
    // Returns once every line logged so far is written.
    static void flush();

    // Above this many buffered bytes a logging thread waits for the writer, so a stalled
    // standard error cannot take memory without end.
    static constexpr qsizetype kBufferLimitBytes = 16 * 1024 * 1024;
};
