#pragma once

#include "ui/environment/sheets/ProjectDetailContent.h"
#include "ui/widgets/SheetDialog.h"

class QPushButton;
class QVBoxLayout;

// The read-only sheet that shows what is stored about one project: a header with the symbol,
// the title and "Done"; a two-column grid of labelled values; a list section with one block per
// item, a divider after each block but one whose name is the last item's name (names may
// repeat, so a repeat of the last name gets none either). It is exactly as wide as its content
// asks (620, or 680 for Web projects), as tall as what it shows, and never scrolls.
//
// It shows the texts it was built with and nothing else: a project changed or saved again
// while it is open leaves it as it was. "Done" only closes it. Every stored value shows as
// plain text. Main thread.
class ProjectDetailSheet : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int margin = 24;
    static constexpr int partSpacing = 18;
    static constexpr int columnSpacing = 20;
    static constexpr int rowSpacing = 12;
    static constexpr int sectionSpacing = 10;
    static constexpr int blockSpacing = 4;

    explicit ProjectDetailSheet(const ProjectDetailContent& content, QWidget* parent = nullptr);

    const ProjectDetailContent& content() const { return m_content; }
    QPushButton* doneButton() const { return m_done; }

private:
    void buildHeader(QVBoxLayout& layout);
    void buildGrid(QVBoxLayout& layout);
    void buildSection(QVBoxLayout& layout);
    QWidget* valueWidget(const ProjectDetailRow& row);

    ProjectDetailContent m_content;
    QPushButton* m_done = nullptr;
};
