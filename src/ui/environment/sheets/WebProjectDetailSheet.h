#pragma once

#include "ui/environment/sheets/ProjectDetailSheet.h"

struct WebProject;

// The detail sheet of a registered Web project, wider than the others for its commands: its
// association, root folder, package manager, a summary of its build commands, its path over two
// lines and when it was saved, then every script with its command.
class WebProjectDetailSheet : public ProjectDetailSheet {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 680;

    explicit WebProjectDetailSheet(const WebProject& project, QWidget* parent = nullptr);

    static ProjectDetailContent content(const WebProject& project);
};
