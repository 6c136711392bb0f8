#pragma once

#include "core/settings/AgentClock.h"

#include <QWidget>

class AgentRuntime;
class ArtifactsScreenModel;
class EmptyStatePanel;
class QListView;
class QToolButton;
class SegmentedPicker;

// The artifacts section's screen: the files that task runs collected, newest first, under a
// filter of five segments ("all", "apk", "qr", "log", "file"; "all" at first) and a reload
// button. It only reads: there is no action on an artifact, no selection and no detail.
//
// The list is read from the runtime's task service each time the screen is shown (once the
// show has returned) and when the reload button is pressed; nothing else refreshes it, and a
// reload keeps the filter. Whenever the filter leaves nothing to show (nothing loaded yet, no
// artifacts, or none of the chosen type) an empty-state panel takes the list's place. An
// artifact is available while its expiry is later than the clock's now. The texts are those of
// ArtifactsTexts, fixed at their first use; dates and sizes are written in the system's locale.
// Main thread.
class ArtifactsScreen : public QWidget {
    Q_OBJECT
public:
    ArtifactsScreen(AgentRuntime& runtime, AgentClock clock, QWidget* parent = nullptr);
    ~ArtifactsScreen() override;

    // Reads the list again, keeping the filter (the reload button).
    void reload();

    ArtifactsScreenModel& model() const { return *m_model; }
    QString selectedType() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showListOrPanel();

    AgentRuntime& m_runtime;
    ArtifactsScreenModel* m_model;
    SegmentedPicker* m_filter;
    QListView* m_list;
    EmptyStatePanel* m_emptyPanel;
    QToolButton* m_reloadButton;
};
