#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// One folder or bundle offered for import in the association sheet. `Project` only tells the
// three tabs' candidates apart as types (BatchAndroidProjectCandidate, BatchMacProjectCandidate,
// BatchWebProjectCandidate). Candidates have no equality: the sheet changes them in place and
// writes the whole list back.
template <class Project>
struct BatchProjectCandidate {
    // New for every candidate.
    QUuid id;
    // The absolute path of the Gradle root, the ".xcodeproj" bundle itself or the folder holding
    // "package.json", as the person picked it or the search found it.
    QString projectURL;
    // The Codex project chosen for it in the sheet; none until the person chooses.
    std::optional<QUuid> codexProjectID;
    // A registered project already has this path: shown, never imported.
    bool isAlreadyAdded = false;
};
