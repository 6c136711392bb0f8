/*
 * Lets the user pick one Codex project and hands it to a callback. The selected id in
 * m_selectedProjectID is the real state and the picker only mirrors it: select() and
 * setCodexProjects() change the state or the list and refill the picker, while a choice by the
 * user goes through pickerChanged() into the state. Both ways end in updateConfirm(). confirm()
 * looks the id up in the current list, so an id whose project has gone is never handed on.
 */
#include "ui/environment/sheets/CodexProjectEditSheet.h"

#include "core/text/Localisation.h"
#include "ui/environment/sheets/CodexProjectPicker.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/ButtonStyle.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/TwoLineElidedLabel.h"
#include "ui/look/TextColorRole.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

// Members are initialised in the order of their declaration, and two of them depend on it. The
// list is moved into m_codexProjects before initialSelection() reads it there, as the parameter is
// moved from by then. m_choice must exist before m_picker, which takes it as parent.
CodexProjectEditSheet::CodexProjectEditSheet(const QString& projectName, const QString& projectPath,
                                             QList<CodexProject> codexProjects, const QString& currentProjectName,
                                             Confirm onConfirm, QWidget* parent)
    : SheetDialog(parent),
      m_codexProjects(std::move(codexProjects)),
      m_onConfirm(std::move(onConfirm)),
      m_selectedProjectID(initialSelection(m_codexProjects, currentProjectName)),
      m_choice(new QWidget(this)),
      m_emptyText(plainLabel(localizedString(QStringLiteral("No Codex projects found. Add a workspace directory first.")),
                             this)),
      m_picker(new CodexProjectPicker(m_choice)),
      m_cancel(new QPushButton(localizedString(QStringLiteral("Cancel")), this)),
      m_confirm(new QPushButton(localizedString(QStringLiteral("Confirm")), this))
{
    setObjectName(QStringLiteral("codexProjectEdit"));
    const QString title = localizedString(QStringLiteral("Edit Associated Project"));
    setWindowTitle(title);
    setFixedWidth(520);

    QLabel* heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("codexProjectEdit.title"));
    heading->setFont(appFont(FontRole::headline));

    QLabel* name = plainLabel(projectName, this);
    name->setObjectName(QStringLiteral("codexProjectEdit.projectName"));
    name->setFont(medium(appFont(FontRole::body)));
    name->setWordWrap(true);
    auto* path = new TwoLineElidedLabel(projectPath, Qt::ElideMiddle, this);
    path->setObjectName(QStringLiteral("codexProjectEdit.projectPath"));
    QFont pathFont = appFont(FontRole::monospaced);
    // Keeps the monospaced family but takes the size of the caption role, so the path is no larger
    // than other secondary text.
    pathFont.setPointSizeF(appFont(FontRole::caption).pointSizeF());
    path->setFont(pathFont);
    setTextColorRole(*path, ColorRole::secondary);
    auto* projectBlock = new QVBoxLayout;
    projectBlock->setSpacing(6);
    projectBlock->addWidget(name);
    projectBlock->addWidget(path);

    m_emptyText->setObjectName(QStringLiteral("codexProjectEdit.empty"));
    m_emptyText->setWordWrap(true);
    setTextColorRole(*m_emptyText, ColorRole::secondary);
    QLabel* pickerLabel = plainLabel(localizedString(QStringLiteral("Codex Project")), m_choice);
    setTextColorRole(*pickerLabel, ColorRole::secondary);
    m_picker->setObjectName(QStringLiteral("codexProjectEdit.picker"));
    m_picker->setAccessibleName(localizedString(QStringLiteral("Codex Project")));
    m_picker->setFixedWidth(220);
    auto* choiceRow = new QHBoxLayout(m_choice);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->setSpacing(20);
    choiceRow->addWidget(pickerLabel, 0, Qt::AlignVCenter);
    choiceRow->addStretch(1);
    choiceRow->addWidget(m_picker, 0, Qt::AlignVCenter);
    // Connected before the first fill; m_filling keeps that fill from counting as a choice.
    connect(m_picker, &QComboBox::currentIndexChanged, this, &CodexProjectEditSheet::pickerChanged);

    // Neither button answers Return or Escape by default: each is pressed on purpose.
    m_cancel->setObjectName(QStringLiteral("codexProjectEdit.cancel"));
    m_confirm->setObjectName(QStringLiteral("codexProjectEdit.confirm"));
    for (QPushButton* button : {m_cancel, m_confirm}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    applyProminentStyle(*m_confirm);
    connect(m_cancel, &QPushButton::clicked, this, &SheetDialog::closeSheet);
    connect(m_confirm, &QPushButton::clicked, this, &CodexProjectEditSheet::confirm);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addWidget(heading);
    layout->addLayout(projectBlock);
    layout->addWidget(m_emptyText);
    layout->addWidget(m_choice);
    layout->addLayout(buttons);

    // Comes last because it shows or hides the choice row and the empty text, and sets the state
    // of Confirm.
    fillPicker();
}

std::optional<QUuid> CodexProjectEditSheet::initialSelection(const QList<CodexProject>& codexProjects,
                                                             const QString& currentProjectName)
{
    // An empty name means no association, so it must not match a project that happens to have an
    // empty name.
    if (currentProjectName.isEmpty())
        return std::nullopt;
    for (const CodexProject& project : codexProjects) {
        if (project.name == currentProjectName)
            return project.id;
    }
    return std::nullopt;
}

void CodexProjectEditSheet::setCodexProjects(const QList<CodexProject>& codexProjects)
{
    m_codexProjects = codexProjects;
    fillPicker();
}

void CodexProjectEditSheet::select(const std::optional<QUuid>& id)
{
    // The id is not checked against the list. An unknown one is kept and shows as a blank picker.
    m_selectedProjectID = id;
    fillPicker();
}

void CodexProjectEditSheet::confirm()
{
    if (!m_selectedProjectID)
        return;
    for (const CodexProject& project : std::as_const(m_codexProjects)) {
        if (project.id == *m_selectedProjectID) {
            // The caller runs first; the sheet closes once it has returned.
            const CodexProject chosen = project;
            // The chosen project is a copy because the callback may call setCodexProjects(), which
            // replaces the list the loop refers to. Returning right after the close also keeps the
            // loop from going on over a replaced list.
            if (m_onConfirm)
                m_onConfirm(chosen);
            closeSheet();
            return;
        }
    }
}

void CodexProjectEditSheet::fillPicker()
{
    const bool empty = m_codexProjects.isEmpty();
    m_emptyText->setVisible(empty);
    m_choice->setVisible(!empty);
    // clear() and the first addItem() change the current index and so emit currentIndexChanged.
    // Unguarded, pickerChanged() would take option 0 for a choice and wipe m_selectedProjectID
    // before it could be restored.
    m_filling = true;
    m_picker->clear();
    m_picker->addItem(localizedString(QStringLiteral("Select Project")), QString());
    // With a selection, the index starts at -1, meaning "not found yet". For the list A, B with B
    // selected, count() is 3 once B has been added, so the index becomes 2. If no project matches,
    // -1 leaves the picker blank while the id is kept.
    int selectedIndex = m_selectedProjectID ? -1 : 0;
    for (const CodexProject& project : std::as_const(m_codexProjects)) {
        // Names are shown as they are; a combo box never reads its items as markup.
        m_picker->addItem(project.name, project.id.toString(QUuid::WithoutBraces));
        if (selectedIndex < 0 && m_selectedProjectID && project.id == *m_selectedProjectID)
            selectedIndex = m_picker->count() - 1;
    }
    m_picker->setCurrentIndex(selectedIndex);
    m_filling = false;
    // Called directly because pickerChanged(), which otherwise does this, was held off during the
    // fill.
    updateConfirm();
}

void CodexProjectEditSheet::pickerChanged(int index)
{
    if (m_filling || index < 0)
        return;
    const QString value = m_picker->itemData(index).toString();
    // The item data is the id as text without braces, a form that QUuid parses back; the empty
    // text of "Select Project" clears the selection.
    m_selectedProjectID = value.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(value));
    updateConfirm();
}

void CodexProjectEditSheet::updateConfirm()
{
    // An id missing from a non-empty list still enables the button, and confirm() then finds no
    // match and leaves the sheet open. An empty list disables it whatever is selected.
    m_confirm->setEnabled(m_selectedProjectID.has_value() && !m_codexProjects.isEmpty());
}
