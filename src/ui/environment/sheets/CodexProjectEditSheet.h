#pragma once

#include "ui/widgets/SheetDialog.h"
#include "workspace/catalogue/CodexProject.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

// The sheet in which the user picks the Codex project one stored Xcode, Android or Web project
// is associated with. It only chooses: Confirm hands the chosen Codex project to `onConfirm`
// and then closes; storing it is the caller's business. 520 wide, modal to its window.
//
// The picker offers "Select Project" (none) and then every given Codex project in the given
// order, by name; names may repeat, the value is the id. It starts on the first project named
// exactly like the current association, else on "Select Project". With no Codex projects a
// short text stands in for the picker. Confirm is disabled while nothing is selected.
class CodexProjectEditSheet : public SheetDialog {
    Q_OBJECT
public:
    using Confirm = std::function<void(const CodexProject&)>;

    CodexProjectEditSheet(const QString& projectName, const QString& projectPath, QList<CodexProject> codexProjects,
                          const QString& currentProjectName, Confirm onConfirm, QWidget* parent = nullptr);

    // The id of the first Codex project whose name equals `currentProjectName` (case-sensitive,
    // whole string); none when there is none, the list is empty or the name is empty.
    static std::optional<QUuid> initialSelection(const QList<CodexProject>& codexProjects,
                                                 const QString& currentProjectName);

    const std::optional<QUuid>& selectedProjectID() const { return m_selectedProjectID; }
    // The presenter's newer list. The user's selection stays as it is, even when its project is
    // no longer offered: Confirm then does nothing and the sheet stays open.
    void setCodexProjects(const QList<CodexProject>& codexProjects);

    // Chooses the Codex project with this id, as the picker does; none for "Select Project".
    void select(const std::optional<QUuid>& id);
    // The second rule of the sheet: hands the selected project on and closes, or does nothing.
    void confirm();

    QComboBox* picker() const { return m_picker; }
    QLabel* emptyText() const { return m_emptyText; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

private:
    void fillPicker();
    void pickerChanged(int index);
    void updateConfirm();

    QList<CodexProject> m_codexProjects;
    Confirm m_onConfirm;
    std::optional<QUuid> m_selectedProjectID;
    QWidget* m_choice;
    QLabel* m_emptyText;
    QComboBox* m_picker;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    bool m_filling = false;
};
