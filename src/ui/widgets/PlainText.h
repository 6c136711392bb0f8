#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QListWidgetItem;
class QWidget;

// Values that come from phones and from disk (device names, paths, commands, scripts…) are
// shown as the characters they are: never read as markup by a label, a tooltip or a list.

// A label that shows its text as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// Sets a label's text as plain text.
void setPlainText(QLabel& label, const QString& text);
// Sets a tooltip that shows the text as it is (tooltips read markup by themselves).
void setPlainToolTip(QWidget& widget, const QString& text);
// The tooltip text that shows `text` as it is, line breaks kept.
QString plainToolTip(const QString& text);
// A list item showing the text, with the same text as its tooltip.
QListWidgetItem* plainListItem(const QString& text);
// The parts that are not empty, joined by " · ".
QString joinedWithDots(const QStringList& parts);
