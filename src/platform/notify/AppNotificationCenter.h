#pragma once

#include <QObject>
#include <QString>

// In-process notifications by name ("workspaceReloadRequested", "openConnectionRequested"),
// posted by one part of the application and observed by another. Main thread only.
class AppNotificationCenter : public QObject {
    Q_OBJECT
public:
    static AppNotificationCenter& defaultCenter();

    void post(const QString& name) { emit posted(name); }

signals:
    void posted(const QString& name);
};

inline const QString workspaceReloadRequested = QStringLiteral("workspaceReloadRequested");
inline const QString openConnectionRequested = QStringLiteral("openConnectionRequested");
