/*
 * Gives one text to two widgets: the label shows it, and the bar, which draws none, carries it as
 * its accessible name.
 */
#include "ui/widgets/BusyIndicator.h"

#include "ui/widgets/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

BusyIndicator::BusyIndicator(const QString& text, QWidget* parent)
    : QWidget(parent), m_bar(new QProgressBar(this)), m_label(plainLabel(text, this))
{
    // Minimum and maximum both 0 make QProgressBar show movement instead of a percentage.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(120);
    m_bar->setAccessibleName(text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_bar, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
}

void BusyIndicator::setText(const QString& text)
{
    setPlainText(*m_label, text);
    m_bar->setAccessibleName(text);
}
