#pragma once

#include <QList>
#include <QString>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>

class QLoggingCategory;

// A text fixed in the code: a log entry's message or a field's name. It is made only from a
// string literal (its constructor runs at compile time), so no text from outside, and nothing
// built from it, can ever become one.
class AppLogText {
public:
    template <qsizetype N>
    consteval AppLogText(const char (&text)[N]) : m_text(text), m_size(N - 1)
    {
    }

    QString toString() const { return QString::fromUtf8(m_text, m_size); }
    bool isEmpty() const { return m_size == 0; }

private:
    const char* m_text;
    qsizetype m_size;
};

// One value of a log entry, under a fixed name. The value is data, whatever it holds: the
// logger escapes it and cuts it where the line is written. A secret (a token, a key, a pairing
// code, a download ticket's query) is logged as redacted(name), which writes "[redacted]" in
// its place and never sees the secret at all.
class AppLogField {
public:
    AppLogField(AppLogText name, QString value) : m_name(name), m_value(std::move(value)) {}
    template <std::integral T>
    AppLogField(AppLogText name, T value) : m_name(name)
    {
        if constexpr (std::same_as<T, bool>)
            m_value = value ? QStringLiteral("true") : QStringLiteral("false");
        else
            m_value = QString::number(value);
    }

    // A tool's output as an excerpt: escaped like every value, then cut to its first `graphemes`
    // user-perceived characters. The cut happens in the logger, which takes this bound in place
    // of its own length limit.
    static AppLogField excerpt(AppLogText name, QString text, qsizetype graphemes)
    {
        AppLogField field(name, std::move(text));
        field.m_graphemeLimit = graphemes;
        return field;
    }

    static AppLogField redacted(AppLogText name)
    {
        AppLogField field(name, QString());
        field.m_redacted = true;
        return field;
    }

    const AppLogText& name() const { return m_name; }
    const QString& value() const { return m_value; }
    bool isRedacted() const { return m_redacted; }
    // The excerpt's bound in user-perceived characters, or 0 for the logger's own length limit.
    qsizetype graphemeLimit() const { return m_graphemeLimit; }

private:
    AppLogText m_name;
    QString m_value;
    bool m_redacted = false;
    qsizetype m_graphemeLimit = 0;
};

// The one logging facade. Every entry goes to the Qt logging category
// "<subsystem>.<category>", where the subsystem is "com.kestrum.OstrelAgent".
//
// An entry is a fixed message and fields, never text put together by the caller: the line is
// the message, then " name=value" for each field (" value" for a field with an empty name, with
// no blank before it when it opens the line), in the order given. The escaping happens here, once, for every value: backslashes and control
// characters are written as "\\", "\n", "\r", "\t", "\xNN", and line and paragraph separators
// and the bidirectional embedding, override and isolate characters as "\uNNNN", so a value can
// never end its line, forge another or reorder how the line reads, and a value longer than
// kValueLimit characters is cut with a "...[N more]" marker, so it cannot flood the log. Copies
// are cheap and share the category; any thread may log.
class AppLogger {
public:
    enum class Level { Info, Error };
    using Fields = std::initializer_list<AppLogField>;

    struct Entry {
        QString subsystem;
        QString category;
        Level level;
        // The whole line as written.
        QString message;
    };

    explicit AppLogger(const QString& category);

    void info(AppLogText message, Fields fields = {}) const;
    void error(AppLogText message, Fields fields = {}) const;
    // Written at info level, marked "[DEBUG] ", when the rules turn the category's debug on.
    void debug(AppLogText message, Fields fields = {}) const;
    // Whether debug() writes anything: a busy path checks it before building its fields.
    bool debugEnabled() const;

    const QString& category() const;
    static QString subsystem();

    static constexpr qsizetype kValueLimit = 1024;
    // A value as the line carries it: escaped and cut as described above.
    static QString escapedValue(QStringView text);
    // The text escaped, then cut to its first `graphemes` user-perceived characters as escaped,
    // never inside an escape.
    static QString escapedExcerpt(QStringView text, qsizetype graphemes);
    // Outside text kept elsewhere than in a line (the diagnostics log): cut as a value is, with
    // the same marker, but not escaped.
    static QString cutValue(QStringView text);
    // The same; a text within the bound, in length and in the memory it holds, comes back
    // shared rather than copied.
    static QString cutValue(const QString& text);

    // Lets tests see every entry written while the sink is installed. Pass nullptr to remove.
    using Sink = std::function<void(const Entry&)>;
    static void setSink(Sink sink);

private:
    struct Handle;
    void write(Level level, AppLogText message, Fields fields, bool debugMarker = false) const;

    std::shared_ptr<const Handle> m_handle;
};
