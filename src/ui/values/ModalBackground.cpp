/*
 * The Window role is painted only because auto-fill is switched on.
 */
#include "ui/values/ModalBackground.h"

#include <QPalette>
#include <QWidget>

void applyModalBackground(QWidget& sheet)
{
    sheet.setBackgroundRole(QPalette::Window);
    sheet.setAutoFillBackground(true);
}
