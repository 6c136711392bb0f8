#include "agent/AppEnvironment.h"
#include "platform/UserDefaults.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrum"));
    QApplication::setApplicationName(QStringLiteral("OstrelAgent"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));

    UserDefaults defaults = UserDefaults::standard();
    std::unique_ptr<AppEnvironment> environment = AppEnvironment::forLaunch(QApplication::arguments(), defaults);

    MainWindow window(*environment);
    window.show();
    const int status = QApplication::exec();
    environment->agentRuntime->stop();
    return status;
}
