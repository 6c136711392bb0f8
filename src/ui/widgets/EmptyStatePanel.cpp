/*
 * Stacks symbol, title and description between two equal stretches, which keep the group centred
 * vertically. The button is not made until setButton is first called; it then joins the same
 * stack, and later calls reuse it with a new text and action.
 */
#include "ui/widgets/EmptyStatePanel.h"

#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/SymbolLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

EmptyStatePanel::EmptyStatePanel(const QString& symbol, const QString& title, const QString& description,
                                 QWidget* parent)
    : QWidget(parent),
      m_symbol(symbol),
      m_icon(new SymbolLabel(symbol, ColorRole::secondary, 44, this)),
      m_title(plainLabel(title, this)),
      m_description(plainLabel(description, this))
{
    setMinimumHeight(220);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title->setFont(appFont(FontRole::title2, semibold(font())));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setMaximumWidth(420);
    m_description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextColorRole(*m_description, ColorRole::secondary);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_title);
    // A wrapped text gets the width it may take, and the height that width needs, only when no
    // alignment packs it to its preferred size.
    auto* descriptionRow = new QHBoxLayout;
    descriptionRow->addStretch(1);
    // Stretches of 1, 20 and 1 give the description about ten elevenths of the row; from some 462
    // pixels its cap of 420 holds and the sides share the rest.
    descriptionRow->addWidget(m_description, 20);
    descriptionRow->addStretch(1);
    layout->addLayout(descriptionRow);
    layout->addStretch(1);
}

QPushButton* EmptyStatePanel::setButton(const QString& text, std::function<void()> action)
{
    if (!m_button) {
        m_button = new QPushButton(this);
        auto* layout = static_cast<QVBoxLayout*>(this->layout());
        // The last item is the bottom stretch: with six items the button goes in at index 5, under
        // the description and still inside the centred group.
        layout->insertWidget(layout->count() - 1, m_button, 0, Qt::AlignHCenter);
    }
    m_button->setText(text);
    // Drops the connection made by an earlier call, or one click would run the old action as well
    // as the new.
    m_button->disconnect(this);
    connect(m_button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    return m_button;
}

void EmptyStatePanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}
