#pragma once

#include "ui/environment/sheets/ProjectDetailSheet.h"

struct AndroidProject;

// The detail sheet of a registered Android project: its association, root folder, its modules
// in one line, its path over two lines and when it was saved, then each module with its build
// tasks. The two empty texts of modules and tasks stay English in every language.
class AndroidProjectDetailSheet : public ProjectDetailSheet {
    Q_OBJECT
public:
    explicit AndroidProjectDetailSheet(const AndroidProject& project, QWidget* parent = nullptr);

    static ProjectDetailContent content(const AndroidProject& project);
};
