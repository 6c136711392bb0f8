/*
 * Keeps the whole text apart from what QLabel holds, which is only the cut version. Setting the
 * text, a resize, and a font or style change each lead to elide(), which cuts the whole text
 * afresh. Size hints and copying work from the whole text or the ellipsis, not from the cut one.
 */
#include "ui/widgets/ElidedLabel.h"

#include "core/text/Localisation.h"
#include "ui/widgets/PlainText.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Ignored lets a layout go below the hinted width, so a long path cannot force its window
    // wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The layout check knows this label cuts its text on purpose.
    setProperty("elidesText", true);
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent) : ElidedLabel(mode, parent)
{
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setPlainToolTip(*this, text);
    elide();
    updateGeometry();
}

void ElidedLabel::copyFullText() const
{
    QGuiApplication::clipboard()->setText(m_fullText);
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Measured on the whole text: the hint stays the same however much is cut, so eliding does not
    // shrink the next request.
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right() + 2 * margin(),
                 QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::keyPressEvent(QKeyEvent* event)
{
    // Taken before QLabel sees it, whose own copy would give only the selected part of the shown
    // text.
    if (event->matches(QKeySequence::Copy)) {
        copyFullText();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once, so the menu lives on the heap and deletes itself on closing.
    QMenu* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(localizedString(QStringLiteral("Copy")), this, &ElidedLabel::copyFullText);
    menu->popup(event->globalPos());
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

QString ElidedLabel::elidedFor(int width) const
{
    return fontMetrics().elidedText(m_fullText, m_mode, width);
}

void ElidedLabel::elide()
{
    const int width = contentsRect().width() - 2 * margin();
    // A contents width of 4 with a margin of 3 gives -2, taken as 0.
    QLabel::setText(elidedFor(std::max(width, 0)));
}
