#pragma once

#include "core/preferences/AppLanguage.h"
#include "core/preferences/AppSection.h"
#include "core/preferences/AppearancePreference.h"
#include "platform/files/UserDefaults.h"

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>

#include <optional>

// The preferences the windows share, over a user-defaults store: the selected sidebar section,
// the appearance, the language and the artifact root (its path and its bookmark). Every read
// goes to the store, so a change shows at the next use; a stored text that is no raw value
// reads as the default case and stays stored as it is. Every writer of these keys goes through
// here, so that changed(key) is emitted once for each write that changes a stored value and
// never for a write of the same value.
//
// There is one object per store for the life of the process: shared() for the standard user
// defaults (what the windows use), of() for another store (tests, view models handed a store).
// Main thread only.
class AppPreferences final : public QObject {
    Q_OBJECT
public:
    static inline const QString selectedSectionKey = QStringLiteral("selectedSection");
    static inline const QString appearanceKey = QStringLiteral("appearance");
    static inline const QString languageKey = QStringLiteral("language");
    static inline const QString artifactRootPathKey = QStringLiteral("artifactRootPath");
    static inline const QString artifactRootBookmarkKey = QStringLiteral("artifactRootBookmark");

    static AppPreferences& shared();
    static AppPreferences& of(const UserDefaults& defaults);

    UserDefaults defaults() const { return m_defaults; }

    AppSection selectedSection() const;
    void setSelectedSection(AppSection section);
    AppearancePreference appearance() const;
    void setAppearance(AppearancePreference appearance);
    AppLanguage language() const;
    void setLanguage(AppLanguage language);
    // The locale texts are looked up with and the windows are built with.
    QLocale locale() const;

    // Empty text when nothing is stored.
    QString artifactRootPath() const;
    void setArtifactRootPath(const QString& path);
    std::optional<QByteArray> artifactRootBookmark() const;
    void setArtifactRootBookmark(const QByteArray& bookmark);

signals:
    void changed(const QString& key);

private:
    explicit AppPreferences(UserDefaults defaults);
    void writeString(const QString& key, const QString& value);

    UserDefaults m_defaults;
};
