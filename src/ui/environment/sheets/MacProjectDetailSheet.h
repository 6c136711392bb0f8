#pragma once

#include "ui/environment/sheets/ProjectDetailSheet.h"

struct MacProject;

// The detail sheet of a registered Xcode project: its association, bundle file, a summary of
// its destinations, its path on one sliding line and when it was saved, then each scheme with
// its destinations in stored order.
class MacProjectDetailSheet : public ProjectDetailSheet {
    Q_OBJECT
public:
    explicit MacProjectDetailSheet(const MacProject& project, QWidget* parent = nullptr);

    // What the sheet shows of the project, fixed texts in the app language.
    static ProjectDetailContent content(const MacProject& project);
};
