#include "ui/ApplicationSetup.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "platform/logging/AppLogger.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QTranslator>

static void initApplicationIconResource()
{
    // The icon lives in this static library's resources, which are linked in only when
    // something initialises them by name.
    Q_INIT_RESOURCE(ApplicationIcon);
}

namespace {

QPointer<QTranslator>& applicationSetupQtTranslator()
{
    static QPointer<QTranslator> translator;
    return translator;
}

// Installs or removes Qt's Chinese translations to match the application's language, and makes
// that language the default locale: Qt writes the dates, sizes and kinds of what it draws itself
// (the choosers' lists among them) in the default locale.
void applicationSetupFollowLanguage()
{
    const QLocale locale = appLocale();
    if (QLocale() != locale)
        QLocale::setDefault(locale);
    QPointer<QTranslator>& installed = applicationSetupQtTranslator();
    const bool chinese = usesSimplifiedChineseTable(locale);
    if (chinese == !installed.isNull())
        return;
    if (!chinese) {
        QCoreApplication::removeTranslator(installed);
        delete installed.data();
        return;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without the system's Qt translations Qt's own texts stay English; the app's are unaffected.
        AppLogger(QStringLiteral("ApplicationSetup")).error("app.qtTranslations.missing");
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace

void installQtTranslations()
{
    static bool following = false;
    applicationSetupFollowLanguage();
    if (following)
        return;
    following = true;
    QObject::connect(&AppPreferences::shared(), &AppPreferences::changed, QCoreApplication::instance(),
                     [](const QString& key) {
                         if (key == AppPreferences::languageKey)
                             applicationSetupFollowLanguage();
                     });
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
    installQtTranslations();
}
