/*
 * Tests how the codex executable is found and described, using shell scripts in a temporary folder
 * in place of a real install. Each codexStatus call searches again and answers at once, while the
 * version comes from a background run of the executable and shows up in a later status. The tests
 * therefore ask, wait until isProbingVersion turns false, and ask again, and the scripts' run log
 * tells how many probes were made. The last tests cover the fixed model table and the JSON form of
 * a capability.
 */
#include "core/json/JSONDecodeError.h"
#include "core/json/JSONWriter.h"
#include "core/providers/AgentProviderCapability.h"
#include "core/providers/AgentProviderService.h"
#include "support/FakeExecutable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using testsupport::writeFakeExecutable;

namespace {

// Three candidate folders standing in for the fixed install places, a PATH folder, and a home
// folder; the fake codex counts its runs.
struct ProviderFixture : ::testing::Test {
    // Each test gets a folder tree of its own, which is removed with the fixture, so scripts and
    // run logs do not leak between tests.
    QTemporaryDir dir;
    QString home;
    // Holds full file paths ending in "/codex", in order of preference, whereas pathFolder is a
    // folder in which the command name is looked up.
    QStringList candidates;
    QString pathFolder;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath(QStringLiteral("home"));
        pathFolder = dir.filePath(QStringLiteral("path"));
        for (const QString& folder : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"),
                                      QStringLiteral("path"), QStringLiteral("home")}) {
            QDir(dir.path()).mkpath(folder);
            // All five folders are created, but only the first three become candidates. No codex
            // exists in any of them until a test calls fakeCodex.
            if (folder != QLatin1String("path") && folder != QLatin1String("home"))
                candidates.append(dir.filePath(folder + QStringLiteral("/codex")));
        }
    }

    // The script first appends its arguments as one line to the shared "runs" file and then runs
    // the given answer, so a run is logged even if the answer fails or hangs. Returns the path of
    // the script, which tests compare with executablePath.
    QString fakeCodex(const QString& folder, const QByteArray& answer)
    {
        return writeFakeExecutable(dir.filePath(folder), QStringLiteral("codex"),
                                   "echo \"$*\" >> '" + dir.filePath(QStringLiteral("runs")).toUtf8() + "'\n" + answer);
    }

    // A log that does not exist means no run yet and gives an empty list. Skipping empty parts
    // drops the piece after the last newline, so one run with --version gives exactly one entry.
    QStringList runs()
    {
        QFile file(dir.filePath(QStringLiteral("runs")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

};

TEST_F(ProviderFixture, NoCodexAnywhere)
{
    AgentProviderService provider({candidates, QStringLiteral("codex"), {pathFolder}}, home);
    const AgentCodexProviderStatus status = provider.codexStatus();
    // With no executable there is nothing to ask for a version, so the status call must not start
    // a probe.
    EXPECT_FALSE(provider.isProbingVersion());
    const QJsonObject json = status.toJSON();
    EXPECT_EQ(json.value(QStringLiteral("installed")), false);
    EXPECT_EQ(json.value(QStringLiteral("canUseDefaultExec")), false);
    EXPECT_EQ(json.value(QStringLiteral("executableError")), QStringLiteral("Codex executable was not found."));
    EXPECT_EQ(json.value(QStringLiteral("guidance")),
              QStringLiteral("Install Codex and make the codex command available to the login shell."));
    // Absent optionals are left out of the object, not written as null.
    EXPECT_FALSE(json.contains(QStringLiteral("version")));
    EXPECT_FALSE(json.contains(QStringLiteral("executablePath")));
    EXPECT_EQ(json.value(QStringLiteral("sessionStorePath")), home + QStringLiteral("/.codex"));
    EXPECT_EQ(json.value(QStringLiteral("sessionStoreReadable")), false);
    EXPECT_EQ(AgentCodexProviderStatus::fromJSON(json), status);

    // The same service sees the new folder, so whether the session store is readable is worked out
    // per call and not fixed at construction.
    QDir(home).mkdir(QStringLiteral(".codex"));
    EXPECT_TRUE(provider.codexStatus().sessionStoreReadable);
}

TEST_F(ProviderFixture, FirstCandidateWinsThenPath)
{
    AgentProviderService provider({candidates, QStringLiteral("codex"), {pathFolder}}, home);
    // The scripts appear from the least preferred place to the most preferred, and one service is
    // asked after each step. A result remembered from an earlier call would fail here.
    const QString onPath = fakeCodex(QStringLiteral("path"), "echo 1.0");
    EXPECT_EQ(provider.codexStatus().executablePath, onPath);
    const QString third = fakeCodex(QStringLiteral("third"), "echo 1.0");
    EXPECT_EQ(provider.codexStatus().executablePath, third);
    const QString first = fakeCodex(QStringLiteral("first"), "echo 1.0");
    // Now all four places hold a codex, and the first candidate must win over the other candidates
    // as well as over PATH.
    fakeCodex(QStringLiteral("second"), "echo 1.0");
    const AgentCodexProviderStatus status = provider.codexStatus();
    EXPECT_EQ(status.executablePath, first);
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.canUseDefaultExec);
    EXPECT_EQ(status.executableError, std::nullopt);
    EXPECT_EQ(status.guidance, std::nullopt);
    // The status calls above started probes; waiting lets them end before the service and the
    // temporary folder go away.
    EXPECT_TRUE(waitUntil([&] { return !provider.isProbingVersion(); }));
}

TEST_F(ProviderFixture, VersionArrivesInALaterStatusAndIsProbedOncePerExecutable)
{
    // The script answers only to --version and exits with 9 otherwise. The blanks and empty lines
    // around the text must be gone from the reported version.
    const QString second = fakeCodex(QStringLiteral("second"), "[ \"$1\" = --version ] || exit 9\nprintf '  codex-cli 0.46.0\\n\\n'");
    AgentProviderService provider({candidates, QStringLiteral("codex"), {pathFolder}}, home);

    const AgentCodexProviderStatus first = provider.codexStatus();
    // The first status does not wait for the probe, so the version is still unknown here and its
    // key is left out of the JSON.
    EXPECT_EQ(first.version, std::nullopt);
    EXPECT_FALSE(first.toJSON().contains(QStringLiteral("version")));
    EXPECT_TRUE(provider.isProbingVersion());
    ASSERT_TRUE(waitUntil([&] { return !provider.isProbingVersion(); }));
    EXPECT_EQ(provider.codexStatus().version, QStringLiteral("codex-cli 0.46.0"));
    EXPECT_EQ(provider.codexStatus().version, QStringLiteral("codex-cli 0.46.0"));
    // Three status calls so far and a single logged run: the version is kept once it is known.
    EXPECT_EQ(runs(), QStringList{QStringLiteral("--version")});

    // A codex appearing at a better place is a different executable: the old version is not
    // reported for it, and it gets a probe of its own.
    fakeCodex(QStringLiteral("first"), "echo codex-cli 0.50.1");
    EXPECT_EQ(provider.codexStatus().version, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !provider.isProbingVersion(); }));
    EXPECT_EQ(provider.codexStatus().version, QStringLiteral("codex-cli 0.50.1"));
    // One run for each of the two executables; the status call after the second probe did not
    // start a third.
    EXPECT_EQ(runs().size(), 2);
    Q_UNUSED(second);
}

TEST_F(ProviderFixture, FailedProbesAreCachedWithoutAVersion)
{
    struct Case {
        const char* name;
        QByteArray answer;
    };
    // The first script prints a usable version but fails, so the exit code has to count. The
    // second leaves nothing after trimming. In the third, exec puts sleep in the place of the
    // shell, so stopping the probe's process stops the sleep itself.
    const Case cases[] = {
        {"exits non-zero", "echo codex-cli 1.0; exit 2"},
        {"prints nothing but blanks", "printf ' \\n\\t\\n'"},
        {"never ends", "exec sleep 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the log of the previous case has to go for the count at
        // the end to hold.
        QFile::remove(dir.filePath(QStringLiteral("runs")));
        fakeCodex(QStringLiteral("second"), c.answer);
        // Each case needs a new service: the script sits at the same path every time, and an
        // earlier failure would already be cached for it.
        AgentProviderService provider({candidates, QStringLiteral("codex"), {pathFolder}}, home);
        EXPECT_EQ(provider.codexStatus().version, std::nullopt);
        // The service has to give up on the script by itself, since the sleeping one would outlast
        // this limit.
        ASSERT_TRUE(waitUntil([&] { return !provider.isProbingVersion(); }, 15000));
        EXPECT_EQ(provider.codexStatus().version, std::nullopt);
        // The status call just above must not have started another attempt; a cached failure
        // counts as an answer, as the single logged run confirms.
        EXPECT_FALSE(provider.isProbingVersion());
        EXPECT_EQ(runs().size(), 1);
    }
}

TEST(AgentProviderModelTest, FixedModelTable)
{
    const QList<AgentProviderModel> models = AgentProviderModel::codexModels();
    ASSERT_EQ(models.size(), 3);
    EXPECT_EQ(models[0], (AgentProviderModel{QStringLiteral("gpt-5.4"), QStringLiteral("GPT-5.4"),
                                             {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                              QStringLiteral("xhigh")}}));
    EXPECT_EQ(models[1], (AgentProviderModel{QStringLiteral("gpt-5.4-mini"), QStringLiteral("GPT-5.4 Mini"),
                                             {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}}));
    EXPECT_EQ(models[2], (AgentProviderModel{QStringLiteral("gpt-5.3-codex"), QStringLiteral("GPT-5.3 Codex"),
                                             {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}}));
    // QJsonObject keeps its keys sorted, which is why displayName comes before id in the text.
    EXPECT_EQ(writeJSON(models[1].toJSON()),
              QByteArray(R"({"displayName":"GPT-5.4 Mini","id":"gpt-5.4-mini","reasoningEfforts":["low","medium","high"]})"));
}

TEST(AgentProviderCapabilityTest, WritesEveryFlagLeavesOutAbsentOptionalsAndReadsBack)
{
    // Only some members are set, so the checks below also show what untouched flags and optionals
    // turn into.
    AgentProviderCapability capability;
    capability.provider = QStringLiteral("codex");
    capability.displayName = QStringLiteral("Codex");
    capability.supported = true;
    capability.canStopTurn = true;
    capability.executablePath = QStringLiteral("/usr/local/bin/codex");
    capability.canUseDefaultExec = true;
    capability.supportedModels = AgentProviderModel::codexModels();

    const QJsonObject json = capability.toJSON();
    EXPECT_EQ(json.size(), 16); // 18 keys, two of them absent
    EXPECT_FALSE(json.contains(QStringLiteral("executableError")));
    EXPECT_FALSE(json.contains(QStringLiteral("guidance")));
    EXPECT_EQ(json.value(QStringLiteral("canStopTurn")), true);
    // This flag was never set and is still written, as false; leaving a key out is reserved for
    // absent optionals.
    EXPECT_EQ(json.value(QStringLiteral("canImportSession")), false);
    EXPECT_EQ(AgentProviderCapability::fromJSON(json), capability);

    // Reading is strict about flags: a missing one is an error and does not count as false.
    QJsonObject missingFlag = json;
    missingFlag.remove(QStringLiteral("canResumeSession"));
    EXPECT_THROW(AgentProviderCapability::fromJSON(missingFlag), JSONDecodeError);
}

} // namespace
