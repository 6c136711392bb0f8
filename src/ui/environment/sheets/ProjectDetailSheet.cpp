/*
 * Lays out one project's finished texts as a fixed-size sheet. The constructor copies the content
 * into m_content, then the header, grid and section builders read that copy and add their parts to
 * the same vertical layout, so the order of the calls is the order on screen. Size comes last: the
 * child widgets must exist, carry their fonts and be polished before the height is measured.
 * Widgets are children of the sheet, and their object names start with "projectDetail.".
 */
#include "ui/environment/sheets/ProjectDetailSheet.h"

#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/look/ButtonStyle.h"
#include "ui/widgets/MarqueeText.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/TwoLineElidedLabel.h"
#include "ui/widgets/WrappingText.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text that wraps within its column, inside a word where it must; selectable ones can be
// copied.
WrappingText* projectDetailText(const QString& text, const QFont& font, bool selectable, QWidget* parent)
{
    auto* value = new WrappingText(text, selectable, parent);
    value->setFont(font);
    return value;
}

} // namespace

ProjectDetailSheet::ProjectDetailSheet(const ProjectDetailContent& content, QWidget* parent)
    : SheetDialog(parent), m_content(content)
{
    setObjectName(QStringLiteral("projectDetail.sheet"));
    setWindowTitle(m_content.title);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(partSpacing);
    buildHeader(*layout);
    buildGrid(*layout);
    buildSection(*layout);
    layout->addStretch(1);

    // Exactly the content's width; the height is what the content needs at that width, the
    // wrapped values included, so nothing scrolls or is cut.
    ensurePolished();
    // Polishing lets the style settle fonts and paddings, which the size hints depend on. The
    // search is recursive, so widgets inside the values are polished too.
    for (QWidget* child : findChildren<QWidget*>())
        child->ensurePolished();
    // Wrapped text grows taller as the width shrinks, so the height is asked for at the final
    // width. Both totals include the layout's margins, so they give the sheet's outer height.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(m_content.width)
                                                   : layout->totalSizeHint().height();
    setFixedSize(m_content.width, height);
}

void ProjectDetailSheet::buildHeader(QVBoxLayout& layout)
{
    auto* header = new QHBoxLayout;
    const QFont titleFont = appFont(FontRole::title2, semibold(font()));
    // The symbol gets the line height of the title's font, so it follows the title's size.
    auto* symbol = new SymbolLabel(QStringLiteral("info.circle"), ColorRole::primary,
                                   QFontMetrics(titleFont).height(), this);
    symbol->setObjectName(QStringLiteral("projectDetail.symbol"));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    QLabel* title = plainLabel(m_content.title, this);
    title->setObjectName(QStringLiteral("projectDetail.title"));
    title->setFont(titleFont);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_done = new QPushButton(localizedString(QStringLiteral("Done")), this);
    m_done->setObjectName(QStringLiteral("projectDetail.done"));
    applyProminentStyle(*m_done);
    // No shortcut: Return and Enter press nothing here.
    m_done->setAutoDefault(false);
    m_done->setDefault(false);
    connect(m_done, &QPushButton::clicked, this, &ProjectDetailSheet::closeSheet);
    header->addWidget(m_done, 0, Qt::AlignVCenter);
    // The nested layout gets its owner here; its widgets already belong to the sheet.
    layout.addLayout(header);
}

void ProjectDetailSheet::buildGrid(QVBoxLayout& layout)
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(columnSpacing);
    grid->setVerticalSpacing(rowSpacing);
    // The labels take what the widest needs; the values the rest.
    grid->setColumnStretch(1, 1);
    for (int row = 0; row < m_content.rows.size(); ++row) {
        const ProjectDetailRow& entry = m_content.rows[row];
        QLabel* label = plainLabel(entry.label, this);
        label->setObjectName(QStringLiteral("projectDetail.label.") + entry.id);
        setTextColorRole(*label, ColorRole::secondary);
        QWidget* value = valueWidget(entry);
        value->setObjectName(QStringLiteral("projectDetail.") + entry.id);
        // Label and value are separate widgets, so the label's text is given to the value as its
        // accessible name.
        value->setAccessibleName(entry.label);
        if (entry.style == ProjectDetailValueStyle::twoLinePath) {
            // The path keeps room for a second line and draws from its top: its label stands
            // level with the first line (same baseline), not halfway down the room.
            value->ensurePolished();
            // At most one of the two margins is above zero. With ascents of 14 for the value and
            // 11 for the label, drop is 3 and the label moves down 3 pixels; the other way round
            // it is -3 and the value moves down.
            const int drop = QFontMetrics(value->font()).ascent() - QFontMetrics(label->font()).ascent();
            label->setContentsMargins(0, std::max(0, drop), 0, 0);
            value->setContentsMargins(0, std::max(0, -drop), 0, 0);
            grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(value, row, 1, Qt::AlignTop);
        } else {
            grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
            grid->addWidget(value, row, 1, Qt::AlignVCenter);
        }
    }
    layout.addLayout(grid);
}

// The text styles use the sheet's own font, the path styles the system's fixed font at the
// application font's size. buildGrid uses the result without a null test, so a new style needs a
// case of its own.
QWidget* ProjectDetailSheet::valueWidget(const ProjectDetailRow& row)
{
    switch (row.style) {
    case ProjectDetailValueStyle::selectableText:
        return projectDetailText(row.value, font(), true, this);
    case ProjectDetailValueStyle::text:
        return projectDetailText(row.value, font(), false, this);
    case ProjectDetailValueStyle::marqueePath:
        return new MarqueeText(row.value, appFont(FontRole::monospaced), this);
    case ProjectDetailValueStyle::twoLinePath: {
        auto* path = new TwoLineElidedLabel(row.value, Qt::ElideRight, this);
        path->setFont(appFont(FontRole::monospaced));
        return path;
    }
    }
    return nullptr;
}

void ProjectDetailSheet::buildSection(QVBoxLayout& layout)
{
    auto* section = new QVBoxLayout;
    section->setSpacing(sectionSpacing);
    QLabel* title = plainLabel(m_content.sectionTitle, this);
    title->setObjectName(QStringLiteral("projectDetail.sectionTitle"));
    setTextColorRole(*title, ColorRole::secondary);
    section->addWidget(title);
    // Content that has blocks ignores emptySectionText, so whoever fills the content can set it in
    // every case.
    if (m_content.blocks.isEmpty() && !m_content.emptySectionText.isEmpty()) {
        WrappingText* empty = projectDetailText(m_content.emptySectionText, font(), false, this);
        empty->setObjectName(QStringLiteral("projectDetail.sectionEmpty"));
        setTextColorRole(*empty, ColorRole::secondary);
        section->addWidget(empty);
    }
    // With blocks named A, B, A the last name is A, so only B gets a divider; with distinct names
    // every block but the last does.
    const QString lastName = m_content.blocks.isEmpty() ? QString() : m_content.blocks.last().name;
    for (const ProjectDetailBlock& block : m_content.blocks) {
        // Each block has its own layout, so name and entries stand 4 pixels apart while the
        // section keeps its spacing of 10.
        auto* lines = new QVBoxLayout;
        lines->setSpacing(blockSpacing);
        WrappingText* name = projectDetailText(block.name, medium(font()), false, this);
        name->setObjectName(QStringLiteral("projectDetail.blockName"));
        lines->addWidget(name);
        const bool empty = block.entriesStyle == ProjectDetailEntriesStyle::emptyCaption;
        const QFont entriesFont = block.entriesStyle == ProjectDetailEntriesStyle::command ? appFont(FontRole::monospaced)
                                  : empty ? appFont(FontRole::caption)
                                          : font();
        // The caption of an empty block stands in for entries and is no stored value, so it is the
        // one kind that cannot be selected.
        WrappingText* entries = projectDetailText(block.entries, entriesFont, !empty, this);
        entries->setObjectName(QStringLiteral("projectDetail.blockEntries"));
        setTextColorRole(*entries, ColorRole::secondary);
        lines->addWidget(entries);
        section->addLayout(lines);
        // Compared by name, as the list tells its items apart.
        if (block.name != lastName) {
            auto* divider = new QFrame(this);
            divider->setObjectName(QStringLiteral("projectDetail.divider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Sunken);
            section->addWidget(divider);
        }
    }
    layout.addLayout(section);
}
