#include "platform/store/ModelContainer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A store written by a newer version ends the application with the fatal message and a
// failure status, leaves the store as it was and builds nothing else (no settings written).
TEST(FatalStoreFailureTest, ApplicationEndsInAnOrderlyWayWhenTheStoreCannotBeBuilt)
{
    QTemporaryDir home;
    const QString dataHome = home.filePath(QStringLiteral("data"));
    const QString configHome = home.filePath(QStringLiteral("config"));
    const QString store = dataHome + QStringLiteral("/OstrelAgent/store.sqlite");
    ModelContainer::open(ModelSchema{2, 0, 0, {}}, store);
    const QByteArray before = fileHash(store);

    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    agent.setProcessEnvironment(environment);
    agent.start(QStringLiteral(OSTREL_AGENT_EXECUTABLE), {});
    ASSERT_TRUE(agent.waitForFinished(60000));

    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 1);
    EXPECT_TRUE(agent.readAllStandardError().contains("Unable to initialize the Mac project database."));
    EXPECT_EQ(fileHash(store), before);
    EXPECT_FALSE(QDir(configHome).exists(QStringLiteral("Kestrum")));
}

} // namespace
