#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLoggingCategory;

// The one logging facade. Every entry goes to the Qt logging category
// "<subsystem>.<category>", where the subsystem is "com.kestrum.OstrelAgent". The message is
// always data and never a format, so "%" inside it is logged as written. Copies are cheap and
// share the category; any thread may log.
class AppLogger {
public:
    enum class Level { Info, Error };

    struct Entry {
        QString subsystem;
        QString category;
        Level level;
        QString message;
    };

    explicit AppLogger(const QString& category);

    void info(const QString& message) const;
    void error(const QString& message) const;
    // Written at info level, marked with "[DEBUG] ".
    void debug(const QString& message) const;

    const QString& category() const;
    static QString subsystem();

    // Text that came from outside (a request path, a header value, a name or id a client
    // sent), made safe to put in a line: backslashes and control characters escaped ("\\",
    // "\n", "\r", "\t", "\xNN", "\uNNNN" for line and paragraph separators) so it can never
    // end the line or forge another, and cut after kOutsideTextLimit characters with a
    // "...[N more]" marker so a huge value cannot flood the log.
    static QString outside(QStringView text);
    static constexpr qsizetype kOutsideTextLimit = 1024;

    // Lets tests see every entry written while the sink is installed. Pass nullptr to remove.
    using Sink = std::function<void(const Entry&)>;
    static void setSink(Sink sink);

private:
    struct Handle;
    void write(Level level, const QString& message, bool debugMarker = false) const;

    std::shared_ptr<const Handle> m_handle;
};
