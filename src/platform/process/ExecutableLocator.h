#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Finds a developer tool: the first executable file among fixed candidate paths, then the first
// one named `name` in the search folders (the folders of PATH, in order). Relative folders of
// PATH are ignored, so a tool is never picked up from whatever the working directory is.
struct ExecutableLocator {
    QStringList candidates;
    QString name;
    QStringList searchFolders;

    std::optional<QString> locate() const;

    // The folders of our own PATH.
    static QStringList processSearchFolders();
};
