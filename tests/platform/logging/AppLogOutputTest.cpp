#include "platform/logging/AppLogOutput.h"
#include "platform/logging/AppLogger.h"

#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace {

// Each case runs in a child process whose standard error the death-test machinery collects.
class AppLogOutputDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The lines of this test's category (the child may write other things, such as Qt's own notes).
QStringList linesOf(const std::string& text)
{
    QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) { return !line.contains(QStringLiteral("OstrelAgent.Output")); });
    return lines;
}

TEST_F(AppLogOutputDeathTest, LinesFromManyThreadsArriveWholeAndInOrderOncePerEntryBeforeExit)
{
    const auto everyLineOnceInOrder = [](const std::string& output) {
        const QStringList lines = linesOf(output);
        int main = 0;
        int other = 0;
        for (const QString& line : lines) {
            if (line == QStringLiteral("com.kestrum.OstrelAgent.Output: main %1").arg(main))
                ++main;
            else if (line == QStringLiteral("com.kestrum.OstrelAgent.Output: [DEBUG] other %1").arg(other))
                ++other;
            else
                return false; // a line cut, merged or out of order
        }
        return main == 2000 && other == 2000;
    };
    EXPECT_EXIT(
        {
            AppLogOutput::install();
            const AppLogger logger(QStringLiteral("Output"));
            std::thread worker([&logger] {
                for (int i = 0; i < 2000; ++i)
                    logger.debug("other", {{"", i}});
            });
            for (int i = 0; i < 2000; ++i)
                logger.info("main", {{"", i}});
            worker.join();
            // Nothing flushed by hand: what is still buffered goes out as the process ends.
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Truly(everyLineOnceInOrder));
}

TEST_F(AppLogOutputDeathTest, AnErrorIsWrittenBeforeTheCallReturns)
{
    EXPECT_EXIT(
        {
            AppLogOutput::install();
            const AppLogger logger(QStringLiteral("Output"));
            logger.info("before");
            logger.error("failed");
            // Ends at once: no exit handlers, nothing flushed after the error returned.
            ::_exit(3);
        },
        testing::ExitedWithCode(3), testing::Truly([](const std::string& output) {
            return linesOf(output) == QStringList{QStringLiteral("com.kestrum.OstrelAgent.Output: before"),
                                                  QStringLiteral("com.kestrum.OstrelAgent.Output: failed")};
        }));
}

// Lines are written in Qt's standard form, or in the form a pattern given to Qt (by the program or
// through QT_MESSAGE_PATTERN) asks for.
TEST_F(AppLogOutputDeathTest, LinesFollowQtsPatternOrTheOneTheEnvironmentSets)
{
    const auto run = [](const char* pattern) {
        if (pattern)
            qSetMessagePattern(QString::fromLatin1(pattern));
        AppLogOutput::install();
        AppLogger(QStringLiteral("Output")).info("entry");
        qInfo("OstrelAgent.Output uncategorised");
        std::exit(0);
    };
    EXPECT_EXIT(run(nullptr), testing::ExitedWithCode(0), testing::Truly([](const std::string& output) {
                    return linesOf(output) == QStringList{QStringLiteral("com.kestrum.OstrelAgent.Output: entry"),
                                                          QStringLiteral("OstrelAgent.Output uncategorised")};
                }));
    EXPECT_EXIT(run("%{type}|%{category}|%{message}"), testing::ExitedWithCode(0),
                testing::Truly([](const std::string& output) {
                    return linesOf(output)
                           == QStringList{QStringLiteral("info|com.kestrum.OstrelAgent.Output|entry"),
                                          QStringLiteral("info|default|OstrelAgent.Output uncategorised")};
                }));
}

} // namespace
