/*
 * Builds a warning symbol beside a title and a message, with the one button below at the right.
 * Everything is set up in the constructor, and the button's click goes straight to QDialog's
 * accept. The caller's texts go through plainLabel; only the button's text is looked up here.
 */
#include "ui/widgets/AlertDialog.h"

#include "core/text/Localisation.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AlertDialog::AlertDialog(const QString& title, const QString& message, QWidget* parent)
    : SheetDialog(parent),
      m_title(plainLabel(title, this)),
      m_message(plainLabel(message, this)),
      m_ok(new QPushButton(localizedString(QStringLiteral("OK")), this))
{
    setObjectName(QStringLiteral("alert"));
    setWindowTitle(title);
    m_title->setFont(appFont(FontRole::headline));
    m_title->setWordWrap(true);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ok->setDefault(true);
    m_ok->setObjectName(QStringLiteral("alert.ok"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), ColorRole::orange, 32, this);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    // Top alignment keeps the symbol level with the title when a long message wraps.
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(380);
    // Of the 380 minimum, margins of 20 a side and the gap of 14 leave 326 for symbol and texts;
    // the message keeps at least 280.
    m_message->setMinimumWidth(280);
}
