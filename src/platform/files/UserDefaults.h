#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// The user's preferences (window choices, the agent id, settings kept outside the store).
// The standard instance is QSettings for "Kestrum"/"OstrelAgent"; tests open an isolated file.
// Copies share the same underlying settings. Main thread only.
class UserDefaults {
public:
    static UserDefaults standard();
    static UserDefaults atFile(const QString& path);

    std::optional<QString> string(const QString& key) const;
    void setString(const QString& key, const QString& value);
    std::optional<QByteArray> data(const QString& key) const;
    void setData(const QString& key, const QByteArray& value);
    bool contains(const QString& key) const;
    void remove(const QString& key);
    // Removes every key (tests start each case from an empty store).
    void clear();
    void sync();
    // Whether both handles read and write the same underlying settings.
    bool sharesStoreWith(const UserDefaults& other) const { return m_settings == other.m_settings; }

private:
    explicit UserDefaults(std::shared_ptr<QSettings> settings) : m_settings(std::move(settings)) {}
    std::shared_ptr<QSettings> m_settings;
};
