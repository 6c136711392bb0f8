#include "platform/logging/AppLogger.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>

namespace {

QMutex sinkMutex;
// Read on every entry without the lock: the sink is a test's, and every thread that logs would
// otherwise queue on one mutex.
std::atomic<bool> sinkInstalled = false;
AppLogger::Sink& sinkSlot()
{
    static AppLogger::Sink sink;
    return sink;
}

const QString redactedValue = QStringLiteral("[redacted]");

} // namespace

struct AppLogger::Handle {
    QString category;
    QByteArray name; // must outlive the QLoggingCategory that points at it
    std::unique_ptr<QLoggingCategory> logging;
};

AppLogger::AppLogger(const QString& category)
{
    auto handle = std::make_shared<Handle>();
    handle->category = category;
    handle->name = (subsystem() + QLatin1Char('.') + category).toUtf8();
    handle->logging = std::make_unique<QLoggingCategory>(handle->name.constData(), QtInfoMsg);
    m_handle = std::move(handle);
}

QString AppLogger::subsystem()
{
    // Linux has no application bundle, so the fixed identifier always applies.
    return QStringLiteral("com.kestrum.OstrelAgent");
}

const QString& AppLogger::category() const
{
    return m_handle->category;
}

void AppLogger::info(AppLogText message, Fields fields) const
{
    write(Level::Info, message, fields);
}

void AppLogger::error(AppLogText message, Fields fields) const
{
    write(Level::Error, message, fields);
}

bool AppLogger::debugEnabled() const
{
    return m_handle->logging->isDebugEnabled();
}

void AppLogger::debug(AppLogText message, Fields fields) const
{
    // Detail is off unless the logging rules ask for it ("<category>.debug=true"): the busy
    // paths (every request, the desktop's pairing poll) would otherwise write lines all day.
    // When asked for, it is written at info level with its marker, like every other entry.
    if (!m_handle->logging->isDebugEnabled())
        return;
    write(Level::Info, message, fields, true);
}

namespace {

QString escapedPrefix(QStringView text, qsizetype kept);

} // namespace

namespace {

// How much of a value stays within kValueLimit: a cut never splits a character in two.
qsizetype keptLength(QStringView text)
{
    qsizetype kept = std::min(text.size(), AppLogger::kValueLimit);
    if (kept < text.size() && kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return kept;
}

QString cutMarker(qsizetype more)
{
    return QStringLiteral("...[%1 more]").arg(more);
}

} // namespace

QString AppLogger::escapedValue(QStringView text)
{
    const qsizetype kept = keptLength(text);
    QString escaped = escapedPrefix(text, kept);
    if (kept < text.size())
        escaped += cutMarker(text.size() - kept);
    return escaped;
}

QString AppLogger::cutValue(QStringView text)
{
    const qsizetype kept = keptLength(text);
    if (kept == text.size())
        return text.toString();
    return text.left(kept).toString() + cutMarker(text.size() - kept);
}

QString AppLogger::cutValue(const QString& text)
{
    if (text.size() <= kValueLimit && text.capacity() <= kValueLimit)
        return text;
    return cutValue(QStringView(text));
}

QString AppLogger::escapedExcerpt(QStringView text, qsizetype graphemes)
{
    // Cut after escaping: the excerpt holds at most `graphemes` user-perceived characters as
    // written, so a run of backslashes or line ends cannot log at several times the bound. An
    // escape is never cut in two.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    QString excerpt;
    qsizetype left = graphemes;
    qsizetype start = 0;
    while (left > 0) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        const QStringView grapheme = text.mid(start, next - start);
        const QString escaped = escapedPrefix(grapheme, grapheme.size());
        qsizetype cost = 1;
        if (escaped.size() != grapheme.size() || QStringView(escaped) != grapheme) {
            // Every escape is ASCII, one user-perceived character per letter; what the
            // grapheme kept besides counts once.
            cost = 0;
            QTextBoundaryFinder pieces(QTextBoundaryFinder::Grapheme, escaped);
            while (pieces.toNextBoundary() >= 0)
                ++cost;
        }
        if (cost > left)
            break;
        excerpt += escaped;
        left -= cost;
        start = next;
    }
    return excerpt;
}

namespace {

// Every character Unicode marks Bidi_Control: the Arabic letter mark, the left-to-right and
// right-to-left marks, the embeddings, overrides and pop, and the isolates. Each can change how
// a line reads in a viewer that orders text by direction.
bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString escapedPrefix(QStringView text, qsizetype kept)
{
    QString escaped;
    escaped.reserve(kept + 16);
    for (qsizetype i = 0; i < kept; ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'\\':
            escaped += QLatin1String("\\\\");
            break;
        case u'\n':
            escaped += QLatin1String("\\n");
            break;
        case u'\r':
            escaped += QLatin1String("\\r");
            break;
        case u'\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            if (c < 0x20 || (c >= 0x7f && c < 0xa0))
                escaped += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
            else if (c == 0x2028 || c == 0x2029 || isBidiControl(c))
                escaped += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
            else
                escaped += QChar(c);
        }
    }
    return escaped;
}

} // namespace

void AppLogger::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex);
    sinkInstalled.store(bool(sink), std::memory_order_release);
    sinkSlot() = std::move(sink);
}

void AppLogger::write(Level level, AppLogText message, Fields fields, bool debugMarker) const
{
    // A disabled level costs nothing: no text is built and nothing reaches the sink.
    const QLoggingCategory& logging = *m_handle->logging;
    const bool enabled = level == Level::Error ? logging.isCriticalEnabled() : logging.isInfoEnabled();
    if (!enabled)
        return;
    // Debug entries are info entries with a visible marker.
    QString text = debugMarker ? QStringLiteral("[DEBUG] ") + message.toString() : message.toString();
    for (const AppLogField& field : fields) {
        // A line that begins with a nameless value starts with the value itself.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(' ')))
            text += QLatin1Char(' ');
        if (!field.name().isEmpty())
            text += field.name().toString() + QLatin1Char('=');
        text += field.isRedacted()            ? redactedValue
                : field.graphemeLimit() > 0 ? escapedExcerpt(field.value(), field.graphemeLimit())
                                            : escapedValue(field.value());
    }
    if (sinkInstalled.load(std::memory_order_acquire)) {
        QMutexLocker lock(&sinkMutex);
        if (sinkSlot())
            sinkSlot()(Entry{subsystem(), m_handle->category, level, text});
    }
    // Handed to the installed message handler whole, as a log stream would hand it over, without
    // building one: the line is data, never used as a format.
    const QMessageLogContext context(nullptr, 0, nullptr, logging.categoryName());
    qt_message_output(level == Level::Error ? QtCriticalMsg : QtInfoMsg, context, text);
}
