/*
 * Checks equality and hashing of the catalogue value types, and the conversion between a session
 * state and its raw text. The equality tests build a value twice or copy it, change one side and
 * compare the two. Canonically equivalent text and the same instant in another zone must count as
 * equal; letter case, a single millisecond, or an absent optional against an empty one must count
 * as different. Values that compare equal must also hash equally, or a hashed set would hold the
 * same value twice.
 */
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/scanner/DiscoveredCodexSession.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace {

// t2 lies 500,333 ms after t1, so a field moved from one to the other differs even when counted in
// whole seconds.
const QDateTime t1 = QDateTime::fromMSecsSinceEpoch(1'760'000'000'123, Qt::UTC);
const QDateTime t2 = QDateTime::fromMSecsSinceEpoch(1'760'000'500'456, Qt::UTC);
// "café" composed (U+00E9) and decomposed (e + U+0301): the same text to the user.
const QString composed = QStringLiteral("/work/caf\u00e9");
const QString decomposed = QStringLiteral("/work/cafe\u0301");

// Builds the same value on every call, from fixed ids and times, so two calls must compare equal
// and a test may change one result without touching the other. The four optionals start absent,
// which lets a test fill them one at a time.
CodexSession session()
{
    return CodexSession{QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111")),
                        QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222")),
                        QStringLiteral("0199a-codex"),
                        QStringLiteral("Fix the build"),
                        CodexSessionState::Restorable,
                        QStringLiteral("/home/u/.codex/sessions/a.jsonl"),
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        t1,
                        t1};
}

TEST(CodexSessionStateTest, OnlyTheExactRawValuesConstructAState)
{
    const struct {
        const char* name;
        QString raw;
        // An empty optional means that the text must be rejected.
        std::optional<CodexSessionState> expected;
    } cases[] = {
        {"live", QStringLiteral("live"), CodexSessionState::Live},
        {"restorable", QStringLiteral("restorable"), CodexSessionState::Restorable},
        {"imported", QStringLiteral("imported"), CodexSessionState::Imported},
        {"readOnly", QStringLiteral("readOnly"), CodexSessionState::ReadOnly},
        {"unavailable", QStringLiteral("unavailable"), CodexSessionState::Unavailable},
        {"failed", QStringLiteral("failed"), CodexSessionState::Failed},
        {"other letter case", QStringLiteral("readonly"), std::nullopt},
        {"capitalised", QStringLiteral("Live"), std::nullopt},
        {"surrounding space", QStringLiteral(" live"), std::nullopt},
        {"trailing newline", QStringLiteral("failed\n"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codexSessionStateFromRawValue(c.raw), c.expected) << c.name;
        // The way back to text is checked for accepted values alone, because a rejected text has
        // no state to convert.
        if (c.expected) {
            EXPECT_EQ(rawValue(*c.expected), c.raw) << c.name;
        }
    }
}

TEST(CatalogueValuesTest, SessionsDifferInAnySingleField)
{
    // Each entry changes one field and leaves the others alone. Some changes are as small as the
    // type allows: one letter's case in the title, a trailing space in the path, one millisecond.
    // Setting modelID to QString() gives the optional a value, so it must differ from the absent
    // one even though the text is empty.
    const std::pair<const char*, std::function<void(CodexSession&)>> changes[] = {
        {"id", [](CodexSession& s) { s.id = QUuid::createUuid(); }},
        {"projectID", [](CodexSession& s) { s.projectID = QUuid::createUuid(); }},
        {"providerSessionID", [](CodexSession& s) { s.providerSessionID = QStringLiteral("0199b-codex"); }},
        {"title", [](CodexSession& s) { s.title = QStringLiteral("fix the build"); }},
        {"state", [](CodexSession& s) { s.state = CodexSessionState::Live; }},
        {"sourceFilePath", [](CodexSession& s) { s.sourceFilePath += QLatin1Char(' '); }},
        {"modelID set to empty text", [](CodexSession& s) { s.modelID = QString(); }},
        {"modelLevelID", [](CodexSession& s) { s.modelLevelID = QStringLiteral("high"); }},
        {"takeoverByDeviceID", [](CodexSession& s) { s.takeoverByDeviceID = QStringLiteral("dev"); }},
        {"takeoverExpiresAt only", [](CodexSession& s) { s.takeoverExpiresAt = t2; }},
        {"lastActivityAt by one millisecond", [](CodexSession& s) { s.lastActivityAt = t1.addMSecs(1); }},
        {"createdAt", [](CodexSession& s) { s.createdAt = t2; }},
    };
    for (const auto& [name, change] : changes) {
        // Starting from a fresh session keeps the changes from adding up; otherwise an earlier
        // difference would hide a field that the comparison leaves out.
        CodexSession changed = session();
        change(changed);
        EXPECT_NE(changed, session()) << name;
    }
}

TEST(CatalogueValuesTest, EqualValuesHashEquallyIncludingAbsentOptionalsAndOtherZones)
{
    CodexSession a = session();
    CodexSession b = session();
    // The same instant written in another zone is the same time point.
    b.createdAt = t1.toOffsetFromUtc(3600);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    // The set keeps one element only if both the hash and the comparison treat the two zones
    // alike.
    QSet<CodexSession> set{a, b};
    EXPECT_EQ(set.size(), 1);

    WorkspaceRoot root{QUuid::createUuid(), composed, QStringLiteral("cafe"), true, std::nullopt, t1, std::nullopt};
    WorkspaceRoot sameRoot = root;
    EXPECT_EQ(qHash(root), qHash(sameRoot));
    // The assignment makes the optional hold an empty array, where root still holds nothing.
    sameRoot.bookmarkData = QByteArray();
    EXPECT_NE(root, sameRoot) << "an empty bookmark is not an absent one";
}

TEST(CatalogueValuesTest, CanonicallyEquivalentPathsAreEqualEverywhere)
{
    WorkspaceRoot root{QUuid::createUuid(), composed, QStringLiteral("w"), true, std::nullopt, t1, std::nullopt};
    WorkspaceRoot other = root;
    other.path = decomposed;
    EXPECT_EQ(root, other);
    EXPECT_EQ(qHash(root), qHash(other));

    // A project is compared with both its path and its name in the other accent form, so each text
    // field has to be normalised and not just the path.
    CodexProject project{QUuid::createUuid(), root.id, composed, QStringLiteral("caf\u00e9"), true, t1, t1};
    CodexProject otherProject = project;
    otherProject.canonicalPath = decomposed;
    otherProject.name = QStringLiteral("cafe\u0301");
    EXPECT_EQ(project, otherProject);
    EXPECT_EQ(qHash(project), qHash(otherProject));

    DiscoveredCodexSession found{QStringLiteral("s\u00e9"), composed, QStringLiteral("t"), QStringLiteral("/f"), t1};
    DiscoveredCodexSession again = found;
    again.providerSessionID = QStringLiteral("se\u0301");
    again.projectPath = decomposed;
    EXPECT_EQ(found, again);
    EXPECT_EQ(qHash(found), qHash(again));
    // From here the two values differ in time alone, since the accent forms were just shown to be
    // equal.
    again.lastActivityAt = t2;
    EXPECT_NE(found, again) << "the same Codex session id at another time is another value";

    // Letter case stays significant.
    other.path = composed.toUpper();
    EXPECT_NE(root, other);
}

} // namespace
