#pragma once

#include "ui/values/EnvironmentTarget.h"
#include "ui/widgets/SheetDialog.h"
#include "workspace/catalogue/CodexProject.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QComboBox;
class QPushButton;
class QVBoxLayout;

// Whether the association sheet's "Confirm" is enabled for these candidates: walking them in
// order, past the ones already added, up to the first new one with a Codex project chosen (a
// chosen id that no offered project has counts too). None, or no list at all, leaves it
// disabled.
template <class Candidate>
bool isBatchConfirmEnabled(const QList<Candidate>& candidates)
{
    for (const Candidate& candidate : candidates) {
        if (candidate.isAlreadyAdded)
            continue;
        if (candidate.codexProjectID)
            return true;
    }
    return false;
}

// The sheet in which the person links each project that an add or a scan of a tab found to a
// Codex project before any is stored: one row per candidate of the tab's view model (its name
// elided at the end, then "Already Added" or a picker of the offered Codex projects), "Cancel"
// and "Confirm". It keeps nothing of its own: every choice is written at once into the view
// model's candidate list, whole, and every change of that list redraws the rows and re-reads
// the rule of "Confirm"; "Cancel" leaves the choices there. "Confirm" closes the sheet first and
// then calls `onConfirm`, which starts the import. The same sheet serves the Xcode, Android and
// Web tabs (titles per tab).
//
// Main thread. The view model, which outlives every sheet, is held by a guarded pointer.
class BatchProjectAssociationSheet : public SheetDialog {
    Q_OBJECT
public:
    // One candidate as the sheet shows it.
    struct Row {
        QUuid id;
        QString projectURL;
        std::optional<QUuid> codexProjectID;
        bool isAlreadyAdded = false;
    };

    // `ViewModel` is a project tab's view model (batchCandidates, setBatchCandidates and the
    // batchCandidatesChanged signal).
    template <class ViewModel>
    BatchProjectAssociationSheet(EnvironmentTarget kind, ViewModel& viewModel, QList<CodexProject> codexProjects,
                                 std::function<void()> onConfirm, QWidget* parent = nullptr)
        : BatchProjectAssociationSheet(kind, candidateSourceOf(viewModel), std::move(codexProjects),
                                       std::move(onConfirm), parent)
    {
        connect(&viewModel, &ViewModel::batchCandidatesChanged, this, &BatchProjectAssociationSheet::showCandidates);
    }

    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The rows shown, in order (a row holds its name label and its picker or "Already Added").
    QList<QWidget*> rowWidgets() const;
    // The picker of the row at `index`; null for a candidate already added.
    QComboBox* picker(int index) const;

private:
    struct CandidateSource {
        std::function<QList<Row>()> read;
        std::function<void(const QUuid& candidate, std::optional<QUuid> codexProject)> choose;
    };

    template <class ViewModel>
    static CandidateSource candidateSourceOf(ViewModel& viewModel)
    {
        const QPointer<ViewModel> model(&viewModel);
        CandidateSource source;
        source.read = [model] {
            QList<Row> rows;
            if (!model)
                return rows;
            for (const auto& candidate : model->batchCandidates())
                rows.append(Row{candidate.id, candidate.projectURL, candidate.codexProjectID, candidate.isAlreadyAdded});
            return rows;
        };
        source.choose = [model](const QUuid& candidateID, std::optional<QUuid> codexProject) {
            if (!model)
                return;
            auto candidates = model->batchCandidates();
            for (auto& candidate : candidates) {
                if (candidate.id == candidateID)
                    candidate.codexProjectID = codexProject;
            }
            model->setBatchCandidates(candidates);
        };
        return source;
    }

    BatchProjectAssociationSheet(EnvironmentTarget kind, CandidateSource source, QList<CodexProject> codexProjects,
                                 std::function<void()> onConfirm, QWidget* parent);

    void showCandidates();
    void rebuildRows(const QList<Row>& rows);
    QWidget* makeRow(const Row& row);
    void selectInPicker(QComboBox& picker, const std::optional<QUuid>& codexProjectID) const;
    void confirm();

    CandidateSource m_source;
    QList<CodexProject> m_codexProjects;
    std::function<void()> m_onConfirm;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QWidget*> m_rows;
    QList<QComboBox*> m_pickers;
    // What the rows were built for: a change of these rebuilds them, a change of a choice only
    // moves a picker.
    QList<Row> m_shownRows;
    int m_pickerRowHeight = 0;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
};
