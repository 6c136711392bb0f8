#include "ui/ApplicationSetup.h"

#include "core/text/DisplayFormat.h"
#include "platform/logging/AppLogger.h"

#include <QApplication>
#include <QIcon>
#include <QString>

static void initApplicationIconResource()
{
    // The icon lives in this static library's resources, which are linked in only when
    // something initialises them by name.
    Q_INIT_RESOURCE(ApplicationIcon);
}

void setUpApplication()
{
    initApplicationIconResource();
    QApplication::setOrganizationName(QStringLiteral("Kestrum"));
    QApplication::setApplicationName(QStringLiteral("OstrelAgent"));
    QApplication::setApplicationVersion(DisplayFormat::projectVersion());
    // The installed entry is named after the identifier the log categories also carry.
    QApplication::setDesktopFileName(AppLogger::subsystem());
    // The one icon every window shows unless it sets its own.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/application.png")));
}
