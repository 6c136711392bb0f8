/*
 * Shows the candidates of a view model as rows and sends each picker choice straight back to it.
 * Reading goes through m_source.read into showCandidates(), which either moves the existing
 * pickers or rebuilds the rows; a choice goes out through m_source.choose, and the model's change
 * signal leads back to showCandidates(). Programmatic picker changes are silenced so that this
 * circle ends. m_rows, m_pickers and m_shownRows run parallel, one entry per candidate, and must
 * be changed together.
 */
#include "ui/environment/sheets/BatchProjectAssociationSheet.h"

#include "core/text/Localisation.h"
#include "ui/environment/sheets/CodexProjectPicker.h"
#include "ui/environment/flows/ProjectFlowTexts.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/ButtonStyle.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace batchassociationsheet {

// The last component of the candidate's path: the ".xcodeproj" bundle's or the folder's name.
QString candidateName(const QString& projectURL)
{
    // cleanPath drops a trailing slash, after which fileName() would be empty:
    // "/work/App.xcodeproj/" gives "App.xcodeproj".
    return QFileInfo(QDir::cleanPath(projectURL)).fileName();
}

// Whether two lists would be drawn with the same rows (choices aside).
bool sameRows(const QList<BatchProjectAssociationSheet::Row>& shown, const QList<BatchProjectAssociationSheet::Row>& now)
{
    // The size check comes first because the loop indexes both lists with one index. Order counts
    // too: the same candidates in another order are different rows.
    if (shown.size() != now.size())
        return false;
    for (qsizetype index = 0; index < shown.size(); ++index) {
        if (shown[index].id != now[index].id || shown[index].projectURL != now[index].projectURL
            || shown[index].isAlreadyAdded != now[index].isAlreadyAdded)
            return false;
    }
    return true;
}

constexpr int pickerWidth = 180;

} // namespace batchassociationsheet

BatchProjectAssociationSheet::BatchProjectAssociationSheet(EnvironmentTarget kind, CandidateSource source,
                                                           QList<CodexProject> codexProjects,
                                                           std::function<void()> onConfirm, QWidget* parent)
    : SheetDialog(parent),
      m_source(std::move(source)),
      m_codexProjects(std::move(codexProjects)),
      m_onConfirm(std::move(onConfirm))
{
    const ProjectFlowTexts& texts = projectFlowTexts(kind);
    setObjectName(QStringLiteral("batchSheet"));
    setWindowTitle(localizedString(texts.sheetTitle));
    setMinimumSize(620, 420);
    {
        // A throwaway combo box supplies the height of a picker in the current style. The 12 is
        // the top and bottom margin of 6 that makeRow() sets, so a 24 high picker gives 36. It
        // must be known before the first showCandidates().
        const QComboBox probe;
        m_pickerRowHeight = probe.sizeHint().height() + 12;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    QLabel* title = plainLabel(localizedString(texts.sheetTitle), this);
    title->setObjectName(QStringLiteral("batchSheet.title"));
    title->setFont(appFont(FontRole::headline));
    layout->addWidget(title);
    QLabel* subtitle = plainLabel(localizedString(texts.sheetSubtitle), this);
    subtitle->setObjectName(QStringLiteral("batchSheet.subtitle"));
    subtitle->setFont(appFont(FontRole::caption));
    subtitle->setWordWrap(true);
    setTextColorRole(*subtitle, ColorRole::secondary);
    layout->addWidget(subtitle);

    // The list: rows on the control background, scrolling when there are more than fit.
    auto* list = new QScrollArea(this);
    list->setObjectName(QStringLiteral("batchSheet.list"));
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pickers take the focus, not the frame around them.
    list->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget(list);
    rows->setAutoFillBackground(true);
    setPaletteColorRole(*rows, QPalette::Window, ColorRole::controlBackground);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(12, 4, 12, 4);
    m_rowsLayout->setSpacing(0);
    // This stretch stays the last item of the layout and keeps a few rows at the top;
    // rebuildRows() relies on it when it inserts.
    m_rowsLayout->addStretch(1);
    list->setWidget(rows);
    layout->addWidget(list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(localizedString(QStringLiteral("Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("batchSheet.cancel"));
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(localizedString(QStringLiteral("Confirm")), this);
    m_confirm->setObjectName(QStringLiteral("batchSheet.confirm"));
    applyProminentStyle(*m_confirm);
    m_confirm->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &BatchProjectAssociationSheet::closeSheet);
    connect(m_confirm, &QPushButton::clicked, this, &BatchProjectAssociationSheet::confirm);

    // Runs last, since it needs the rows layout, the row height and both buttons.
    showCandidates();
}

QList<QWidget*> BatchProjectAssociationSheet::rowWidgets() const
{
    return m_rows;
}

QComboBox* BatchProjectAssociationSheet::picker(int index) const
{
    // Null has two meanings here: an index out of range, or a candidate that is already added and
    // so has no picker.
    return index >= 0 && index < m_pickers.size() ? m_pickers.at(index) : nullptr;
}

void BatchProjectAssociationSheet::showCandidates()
{
    const QList<Row> rows = m_source.read();
    // A change of choice alone keeps the widgets, so the picker being used is not replaced and
    // keeps its focus. On the first call m_shownRows is empty, so any candidate at all causes a
    // build.
    if (batchassociationsheet::sameRows(m_shownRows, rows)) {
        for (qsizetype index = 0; index < rows.size(); ++index) {
            if (QComboBox* shown = m_pickers.at(index))
                selectInPicker(*shown, rows[index].codexProjectID);
        }
    } else {
        rebuildRows(rows);
    }
    m_shownRows = rows;
    // Recomputed on both paths, because a changed choice matters to the button even when no row
    // changed.
    m_confirm->setEnabled(isBatchConfirmEnabled(rows));
}

void BatchProjectAssociationSheet::rebuildRows(const QList<Row>& rows)
{
    // A picker may be the one whose choice led here: it goes once the event loop is back.
    for (QWidget* row : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    m_pickers.clear();
    for (const Row& row : rows) {
        QWidget* widget = makeRow(row);
        // count() - 1 is the place just before the trailing stretch. With two rows in place
        // count() is 3, so the third goes in at index 2.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, widget);
        m_rows.append(widget);
    }
    // Tab goes through the pickers, top to bottom, before the buttons; the sheet opens on the
    // first picker.
    QWidget* previous = nullptr;
    // Skips the null entries of already added candidates. The first real picker becomes the first
    // field, and each later one is chained to the one before it.
    for (QComboBox* picker : std::as_const(m_pickers)) {
        if (!picker)
            continue;
        if (previous)
            setTabOrder(previous, picker);
        else
            setFirstField(picker);
        previous = picker;
    }
    if (previous) {
        setTabOrder(previous, m_cancel);
        setTabOrder(m_cancel, m_confirm);
    } else {
        // No row has a picker, so the sheet must let go of a first field that belonged to the rows
        // just removed.
        setFirstField(nullptr);
    }
}

QWidget* BatchProjectAssociationSheet::makeRow(const Row& row)
{
    // Besides returning the row, this appends exactly one entry to m_pickers on either path;
    // rebuildRows() clears that list beforehand and calls this in row order.
    auto* widget = new QWidget(m_rowsLayout->parentWidget());
    widget->setObjectName(QStringLiteral("batchSheet.row"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(16);

    auto* name = new ElidedLabel(batchassociationsheet::candidateName(row.projectURL), Qt::ElideRight, widget);
    name->setObjectName(QStringLiteral("batchSheet.name"));
    layout->addWidget(name, 1);

    if (row.isAlreadyAdded) {
        QLabel* added = plainLabel(localizedString(QStringLiteral("Already Added")), widget);
        added->setObjectName(QStringLiteral("batchSheet.alreadyAdded"));
        added->setFont(appFont(FontRole::caption));
        setTextColorRole(*added, ColorRole::secondary);
        layout->addWidget(added, 0, Qt::AlignVCenter);
        // As tall as a row with a picker, so that the rows keep one rhythm.
        widget->setMinimumHeight(m_pickerRowHeight);
        // The null entry keeps the indexes of m_pickers in step with the rows.
        m_pickers.append(nullptr);
        return widget;
    }

    auto* picker = new CodexProjectPicker(widget);
    picker->setObjectName(QStringLiteral("batchSheet.picker"));
    picker->setAccessibleName(localizedString(QStringLiteral("Codex Project")));
    picker->setFixedWidth(batchassociationsheet::pickerWidth);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The invalid QVariant marks "no project", and option 0 is reserved for it; the projects start
    // at option 1.
    picker->addItem(localizedString(QStringLiteral("Select Project")), QVariant());
    // Names as they are; two projects of one name are two options, each with its own id.
    for (const CodexProject& project : std::as_const(m_codexProjects))
        picker->addItem(project.name, QVariant::fromValue(project.id));
    // Set before the signal is connected, so building a row writes nothing to the model.
    selectInPicker(*picker, row.codexProjectID);
    const QUuid candidateID = row.id;
    // The candidate's id is captured rather than its row number, so a choice reaches the right
    // candidate even if the list has changed order. An index of -1 means nothing is shown and is
    // not written back as a cleared choice.
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, candidateID](int index) {
        if (index < 0)
            return;
        const QVariant value = picker->itemData(index);
        m_source.choose(candidateID, value.isValid() ? std::optional<QUuid>(value.value<QUuid>()) : std::nullopt);
    });
    layout->addWidget(picker, 0, Qt::AlignVCenter);
    m_pickers.append(picker);
    return widget;
}

void BatchProjectAssociationSheet::selectInPicker(QComboBox& picker, const std::optional<QUuid>& codexProjectID) const
{
    // Without an id, option 0 is selected. With projects A and B offered, the id of B selects
    // option 2, and an id that is not offered gives -1, a blank picker.
    int index = 0;
    if (codexProjectID) {
        // An id that no offered project has shows no choice, yet still counts as one.
        index = -1;
        for (int option = 1; option < picker.count(); ++option) {
            if (picker.itemData(option).value<QUuid>() == *codexProjectID) {
                index = option;
                break;
            }
        }
    }
    // Without the blocker, setCurrentIndex() would call the choice handler and write to the model
    // while its own change is being shown.
    const QSignalBlocker quiet(&picker);
    picker.setCurrentIndex(index);
}

void BatchProjectAssociationSheet::confirm()
{
    // Closed first: the presenter lowers the view model's flag, and the import that
    // `onConfirm` starts finds the sheet gone.
    const std::function<void()> onConfirm = m_onConfirm;
    accept();
    if (onConfirm)
        onConfirm();
}
