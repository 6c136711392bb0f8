/*
 * Puts a column in a page widget and that page in a frameless scroll area.
 */
#include "ui/widgets/LeadingScrollPage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QWidget>

QScrollArea* leadingScrollPage(QWidget* column, QWidget* parent)
{
    auto* page = new QWidget;
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(column, 1);
    // With stretch 0 the spacer gets width only once the column reaches its maximum.
    pageLayout->addStretch(0);
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}
