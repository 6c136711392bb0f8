#pragma once

#include "ui/values/EnvironmentTarget.h"

class AlertDialog;
class QWidget;

// The two alerts of a project tab, texts looked up in the language of this moment, not yet
// opened (a flag presenter opens them and lowers the view model's flag when they close).

// "Project Already Added": the same on every tab.
AlertDialog* makeDuplicateProjectAlert(QWidget* parent);
// The tab's import-error alert, raised by a failed add, scan or import, and by a failed load,
// deletion or association change as well.
AlertDialog* makeImportErrorAlert(EnvironmentTarget kind, QWidget* parent);
