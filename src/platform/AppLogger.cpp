#include "platform/AppLogger.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>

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
    write(Level::Info, QStringLiteral("[DEBUG] ") + message);
}

void AppLogger::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex);
    sinkSlot() = std::move(sink);
}

void AppLogger::write(Level level, const QString& text) const
{
    {
        QMutexLocker lock(&sinkMutex);
        if (sinkSlot())
            sinkSlot()(Entry{subsystem(), m_handle->category, level, text});
    }
    const QLoggingCategory& logging = *m_handle->logging;
    if (level == Level::Info) {
        if (!logging.isInfoEnabled())
            return;
        QMessageLogger(nullptr, 0, nullptr, logging.categoryName()).info("%s", qUtf8Printable(text));
    } else {
        if (!logging.isCriticalEnabled())
            return;
        QMessageLogger(nullptr, 0, nullptr, logging.categoryName()).critical("%s", qUtf8Printable(text));
    }
}
