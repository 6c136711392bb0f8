/*
 * Keeps one preferences object per store and puts typed getters and setters over the store's texts
 * and bytes. Getters read the store on each call and cache nothing. Setters compare with what is
 * stored, write only a difference and then emit changed, the text ones through writeString and the
 * bookmark by the same steps on its bytes.
 */
#include "core/preferences/AppPreferences.h"

#include <memory>
#include <vector>

namespace {

// One object per store, kept for the life of the process; each holds its store, so no store in
// the list can be freed and another take its place.
std::vector<std::unique_ptr<AppPreferences>>& appPreferencesRegistry()
{
    static std::vector<std::unique_ptr<AppPreferences>> registry;
    return registry;
}

} // namespace

AppPreferences::AppPreferences(UserDefaults defaults) : m_defaults(std::move(defaults)) {}

AppPreferences& AppPreferences::shared()
{
    return of(UserDefaults::standard());
}

AppPreferences& AppPreferences::of(const UserDefaults& defaults)
{
    auto& registry = appPreferencesRegistry();
    for (const auto& preferences : registry) {
        if (preferences->m_defaults.sharesStoreWith(defaults))
            return *preferences;
    }
    // The constructor is private, which rules out std::make_unique here. Holding the objects by
    // pointer keeps their addresses fixed when the vector grows, so references handed out earlier
    // stay valid.
    registry.push_back(std::unique_ptr<AppPreferences>(new AppPreferences(defaults)));
    return *registry.back();
}

AppSection AppPreferences::selectedSection() const
{
    return fromRawValue<AppSection>(m_defaults.string(selectedSectionKey).value_or(QString()))
        .value_or(AppSection::overview);
}

void AppPreferences::setSelectedSection(AppSection section)
{
    writeString(selectedSectionKey, rawValue(section));
}

AppearancePreference AppPreferences::appearance() const
{
    return fromRawValue<AppearancePreference>(m_defaults.string(appearanceKey).value_or(QString()))
        .value_or(AppearancePreference::system);
}

void AppPreferences::setAppearance(AppearancePreference appearance)
{
    writeString(appearanceKey, rawValue(appearance));
}

AppLanguage AppPreferences::language() const
{
    return fromRawValue<AppLanguage>(m_defaults.string(languageKey).value_or(QString())).value_or(AppLanguage::system);
}

void AppPreferences::setLanguage(AppLanguage language)
{
    writeString(languageKey, rawValue(language));
}

QLocale AppPreferences::locale() const
{
    return localeFor(language());
}

QString AppPreferences::artifactRootPath() const
{
    return m_defaults.string(artifactRootPathKey).value_or(QString());
}

void AppPreferences::setArtifactRootPath(const QString& path)
{
    writeString(artifactRootPathKey, path);
}

std::optional<QByteArray> AppPreferences::artifactRootBookmark() const
{
    return m_defaults.data(artifactRootBookmarkKey);
}

void AppPreferences::setArtifactRootBookmark(const QByteArray& bookmark)
{
    if (m_defaults.data(artifactRootBookmarkKey) == bookmark)
        return;
    // Stored before the signal goes out, so that a slot reading the bookmark back gets the new
    // bytes.
    m_defaults.setData(artifactRootBookmarkKey, bookmark);
    emit changed(artifactRootBookmarkKey);
}

void AppPreferences::writeString(const QString& key, const QString& value)
{
    // Compares the stored text, not the value a getter reports. With nothing stored, language()
    // already gives system, yet setLanguage(AppLanguage::system) still writes "system" and emits
    // changed, because an absent text equals no value; a second such call returns here.
    if (m_defaults.string(key) == value)
        return;
    m_defaults.setString(key, value);
    emit changed(key);
}
