#include "platform/files/UserDefaults.h"

UserDefaults UserDefaults::standard()
{
    static std::shared_ptr<QSettings> shared =
        std::make_shared<QSettings>(QStringLiteral("Kestrum"), QStringLiteral("OstrelAgent"));
    return UserDefaults(shared);
}

UserDefaults UserDefaults::atFile(const QString& path)
{
    return UserDefaults(std::make_shared<QSettings>(path, QSettings::IniFormat));
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

void UserDefaults::setString(const QString& key, const QString& value)
{
    m_settings->setValue(key, value);
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toByteArray();
}

void UserDefaults::setData(const QString& key, const QByteArray& value)
{
    m_settings->setValue(key, value);
}

bool UserDefaults::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void UserDefaults::remove(const QString& key)
{
    m_settings->remove(key);
}

void UserDefaults::clear()
{
    m_settings->clear();
}

void UserDefaults::sync()
{
    m_settings->sync();
}
