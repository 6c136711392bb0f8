/*
 * Shows strings literally: labels use plain text format, tooltips wrap escaped text as markup; a
 * helper joins non-empty parts.
 */
#include "ui/widgets/PlainText.h"

#include <QLabel>
#include <QListWidgetItem>
#include <QWidget>

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setPlainText(*label, text);
    return label;
}

void setPlainText(QLabel& label, const QString& text)
{
    // Set first, so the text is never tested for markup on the way in.
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // The wrapper makes the tooltip take its text as markup, in which the escaped value shows
    // exactly as given.
    QString escaped = text.toHtmlEscaped();
    // Done after escaping, which would otherwise turn the inserted tags into visible text.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

void setPlainToolTip(QWidget& widget, const QString& text)
{
    widget.setToolTip(plainToolTip(text));
}

QListWidgetItem* plainListItem(const QString& text)
{
    // Made without a list, so the caller must add it to one or delete it.
    auto* item = new QListWidgetItem(text);
    item->setToolTip(plainToolTip(text));
    return item;
}

QString joinedWithDots(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty())
            kept << part;
    }
    return kept.join(QStringLiteral(" · "));
}
