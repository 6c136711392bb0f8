/*
 * Puts a fixed label and a replaceable value on one line; the value starts empty, and setValue
 * changes its text and colour together.
 */
#include "ui/screens/connection/ConnectionInfoRow.h"

#include "ui/look/AppFont.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>

ConnectionInfoRow::ConnectionInfoRow(const QString& label, bool monospaced, QWidget* parent)
    : QWidget(parent), m_label(plainLabel(label, this)), m_value(new ElidedLabel(Qt::ElideRight, this))
{
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (monospaced)
        m_value->setFont(appFont(FontRole::monospaced));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_label);
    layout->addSpacing(20);
    layout->addStretch(1);
    // Against the spacer's stretch of 1, the value gets about 100 of every 101 spare points, so it
    // is cut as late as possible; right alignment keeps a short one at the edge.
    layout->addWidget(m_value, 100);
}

void ConnectionInfoRow::setValue(const QString& value, ColorRole color)
{
    m_color = color;
    m_value->setFullText(value);
    setTextColorRole(*m_value, color);
}
