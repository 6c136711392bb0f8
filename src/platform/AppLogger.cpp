#include "platform/AppLogger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMutex>

#include <algorithm>

namespace {

QMutex sinkMutex;
AppLogger::Sink& sinkSlot()
{
    static AppLogger::Sink sink;
    return sink;
}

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

void AppLogger::info(const QString& message) const
{
    write(Level::Info, message);
}

void AppLogger::error(const QString& message) const
{
    write(Level::Error, message);
}

void AppLogger::debug(const QString& message) const
{
    write(Level::Info, message, true);
}

QString AppLogger::outside(QStringView text)
{
    qsizetype kept = std::min(text.size(), kOutsideTextLimit);
    // A cut never splits a character in two.
    if (kept < text.size() && kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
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
            else if (c == 0x2028 || c == 0x2029)
                escaped += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
            else
                escaped += QChar(c);
        }
    }
    if (kept < text.size())
        escaped += QStringLiteral("...[%1 more]").arg(text.size() - kept);
    return escaped;
}

void AppLogger::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex);
    sinkSlot() = std::move(sink);
}

void AppLogger::write(Level level, const QString& message, bool debugMarker) const
{
    // A disabled level costs nothing: no text is built and nothing reaches the sink.
    const QLoggingCategory& logging = *m_handle->logging;
    const bool enabled = level == Level::Error ? logging.isCriticalEnabled() : logging.isInfoEnabled();
    if (!enabled)
        return;
    // Debug entries are info entries with a visible marker.
    const QString text = debugMarker ? QStringLiteral("[DEBUG] ") + message : message;
    {
        QMutexLocker lock(&sinkMutex);
        if (sinkSlot())
            sinkSlot()(Entry{subsystem(), m_handle->category, level, text});
    }
    // The message is streamed as data, never used as a format, and reaches the handler whole.
    QMessageLogger logger(nullptr, 0, nullptr, logging.categoryName());
    if (level == Level::Error)
        logger.critical(logging).noquote() << text;
    else
        logger.info(logging).noquote() << text;
}
