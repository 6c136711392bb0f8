/*
 * Checks what a log call has become by the time it reaches Qt's message handler and the logger's
 * own sink, and how outside text is escaped and cut on the way. The fixture puts a capturing
 * handler and a sink in place before each of its tests; one log call then fills both lists, which
 * are compared with each other's expectations. The handler, the sink and Qt's filter rules belong
 * to the whole process, so they are put back after each test, and tests change the rules relying
 * on that. The value tests need no fixture, because they compare returned text only.
 */
#include "platform/logging/AppLogger.h"

#include <QList>
#include <QLoggingCategory>
#include <QMutex>

#include <gtest/gtest.h>

namespace apploggertest {

struct Written {
    QtMsgType type;
    QString category;
    QString message;
};

// Guards the append in the handler, which Qt may call from any thread that logs. The tests read
// the list without it, as they log from their own thread and look only after the call has
// returned.
QMutex writtenMutex;
// Lives as long as the process and outlasts each fixture, so SetUp has to empty it.
QList<Written>& written()
{
    static QList<Written> list;
    return list;
}

// A plain function because Qt takes a function pointer, which cannot carry the fixture; hence the
// list outside it. The category is copied into a string here, so nothing points into the context
// after the call.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker lock(&writtenMutex);
    written().append(Written{type, QString::fromUtf8(context.category), message});
}

// Captures what reaches Qt's message handler (the real output path) and the test sink.
struct LoggerFixture : ::testing::Test {
    QList<AppLogger::Entry> sunk;
    QtMessageHandler previous = nullptr;

    void SetUp() override
    {
        written().clear();
        // The handler found here is kept so that TearDown can put it back.
        previous = qInstallMessageHandler(capture);
        AppLogger::setSink([this](const AppLogger::Entry& entry) { sunk.append(entry); });
    }
    void TearDown() override
    {
        // The sink holds a pointer to this fixture, so it has to be gone before the fixture is
        // destroyed.
        AppLogger::setSink(nullptr);
        qInstallMessageHandler(previous);
        // Back to the rules every test process starts with (TestMain).
        QLoggingCategory::setFilterRules(QStringLiteral("com.kestrum.OstrelAgent.*.debug=true"));
    }
};

TEST_F(LoggerFixture, MessagesAreWrittenLiterallyAtTheirLevels)
{
    const AppLogger logger(QStringLiteral("Realtime"));
    struct Case {
        const char* name;
        std::function<void()> log;
        QtMsgType type;
        QString text;
    };
    // The NUL is added as a QChar of its own between the two halves. It must come out as the four
    // characters \x00, with the text after it still there.
    const QString withNul = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    // The expected text is that of both outputs. Format directives must come through unchanged,
    // both in the message and in a value. A field without a name adds just its value, and an empty
    // message adds no space before the first field, as in "it failed 2".
    const Case cases[] = {
        {"format directives", [&] { logger.info("%{public}s %d % %n", {{"v", QStringLiteral("%s%n")}}); }, QtInfoMsg,
         QStringLiteral("%{public}s %d % %n v=%s%n")},
        {"error level", [&] { logger.error("task.failed", {{"id", QStringLiteral("%s")}}); }, QtCriticalMsg,
         QStringLiteral("task.failed id=%s")},
        {"debug at info level with marker", [&] { logger.debug("a", {{"n", 1}}); }, QtInfoMsg,
         QStringLiteral("[DEBUG] a n=1")},
        {"empty info", [&] { logger.info(""); }, QtInfoMsg, QString()},
        {"empty debug", [&] { logger.debug(""); }, QtInfoMsg, QStringLiteral("[DEBUG] ")},
        {"fields in order, numbers and booleans", [&] {
             logger.info("ws.closed", {{"owner", QStringLiteral("o")}, {"count", qsizetype(3)}, {"clean", false}});
         }, QtInfoMsg, QStringLiteral("ws.closed owner=o count=3 clean=false")},
        {"a nameless value stands alone", [&] { logger.error("", {{"", QStringLiteral("it failed")}, {"", 2}}); },
         QtCriticalMsg, QStringLiteral("it failed 2")},
        {"a nameless debug value", [&] { logger.debug("", {{"", QStringLiteral("x")}}); }, QtInfoMsg,
         QStringLiteral("[DEBUG] x")},
        {"non-ASCII kept, NUL escaped", [&] { logger.info("配对", {{"name", QStringLiteral("配对 ") + withNul}}); },
         QtInfoMsg, QStringLiteral("配对 name=配对 before\\x00after")},
        {"a secret never reaches the line", [&] { logger.info("pairing.code", {AppLogField::redacted("code")}); },
         QtInfoMsg, QStringLiteral("pairing.code code=[redacted]")},
    };
    for (const Case& c : cases) {
        written().clear();
        sunk.clear();
        c.log();
        // Stops the test if there is not exactly one entry, since the lines below read the first
        // one.
        ASSERT_EQ(written().size(), 1) << c.name;
        // Debug entries are expected as QtInfoMsg: the "[DEBUG] " marker in the text is what tells
        // them from info entries.
        EXPECT_EQ(written()[0].type, c.type) << c.name;
        EXPECT_EQ(written()[0].category, QStringLiteral("com.kestrum.OstrelAgent.Realtime")) << c.name;
        EXPECT_EQ(written()[0].message, c.text) << c.name;
        ASSERT_EQ(sunk.size(), 1) << c.name;
        EXPECT_EQ(sunk[0].subsystem, QStringLiteral("com.kestrum.OstrelAgent")) << c.name;
        EXPECT_EQ(sunk[0].category, QStringLiteral("Realtime")) << c.name;
        // Debug entries reach the sink as Info too, so every case that is not critical expects
        // that level.
        EXPECT_EQ(sunk[0].level, c.type == QtCriticalMsg ? AppLogger::Level::Error : AppLogger::Level::Info) << c.name;
        EXPECT_EQ(sunk[0].message, c.text) << c.name;
    }
}

TEST_F(LoggerFixture, CopiesLogUnderTheSameCategory)
{
    const AppLogger original(QStringLiteral("HTTPServer"));
    const AppLogger copy = original; // NOLINT: the copy is the point
    copy.info("http.request.parsed", {{"method", QStringLiteral("GET")}});
    original.info("x");
    ASSERT_EQ(written().size(), 2);
    EXPECT_EQ(written()[0].category, written()[1].category);
    EXPECT_EQ(copy.category(), QStringLiteral("HTTPServer"));
}

TEST_F(LoggerFixture, DebugEntriesAreOffUnlessTheRulesAskForThem)
{
    const AppLogger logger(QStringLiteral("HTTPServer"));
    // No rules at all: what a release Agent started without QT_LOGGING_RULES runs with.
    QLoggingCategory::setFilterRules(QString());
    logger.debug("http.request.parsed", {{"method", QStringLiteral("GET")}});
    EXPECT_TRUE(written().isEmpty());
    // An entry that is switched off must not reach the sink either, not just stay out of Qt's
    // output.
    EXPECT_TRUE(sunk.isEmpty());
    logger.info("agent.started");
    logger.error("agent.failed");
    EXPECT_EQ(written().size(), 2);

    // The rule the README gives turns them on, at info level with their marker.
    written().clear();
    sunk.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrum.OstrelAgent.*.debug=true"));
    logger.debug("http.request.parsed", {{"method", QStringLiteral("GET")}});
    ASSERT_EQ(written().size(), 1);
    EXPECT_EQ(written()[0].type, QtInfoMsg);
    EXPECT_EQ(written()[0].message, QStringLiteral("[DEBUG] http.request.parsed method=GET"));
    EXPECT_EQ(sunk.size(), 1);

    // Turning info off silences the detail with it.
    written().clear();
    // Debug stays on in these rules, yet nothing is written: the entry goes out at info level, so
    // it needs both switches.
    QLoggingCategory::setFilterRules(
        QStringLiteral("com.kestrum.OstrelAgent.*.debug=true\ncom.kestrum.OstrelAgent.*.info=false"));
    logger.debug("http.request.parsed");
    EXPECT_TRUE(written().isEmpty());
}

TEST_F(LoggerFixture, ADisabledLevelWritesNothing)
{
    // Names one category and one level. The error at the end still gets through, because a rule
    // for info does not touch critical messages.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrum.OstrelAgent.Quiet.info=false"));
    const AppLogger quiet(QStringLiteral("Quiet"));
    quiet.info("hidden");
    quiet.debug("hidden");
    EXPECT_TRUE(written().isEmpty());
    EXPECT_TRUE(sunk.isEmpty());
    quiet.error("shown");
    EXPECT_EQ(written().size(), 1);
    EXPECT_EQ(sunk.size(), 1);
}

// Every value is escaped so it can neither end its line nor forge another, and cut so it
// cannot flood the log.
TEST(AppLoggerValues, EscapesControlCharactersAndCutsLongText)
{
    struct Case {
        const char* name;
        QString text;
        QString logged;
    };
    // The backslash is doubled so that a typed \n cannot be mistaken for an escaped line feed. The
    // text with a NUL gives its length, 7, because without it fromUtf16 would stop at the NUL.
    // Among the neighbours only U+2029, the paragraph separator, is escaped. The limit is 1024:
    // 1030 letters keep 1024 and report the other 6.
    const Case cases[] = {
        {"plain", QStringLiteral("/v1/status?x=1"), QStringLiteral("/v1/status?x=1")},
        {"line_feed", QStringLiteral("a\nHTTPServer: [ERROR] forged"), QStringLiteral("a\\nHTTPServer: [ERROR] forged")},
        {"carriage_return_and_tab", QStringLiteral("a\r\tb"), QStringLiteral("a\\r\\tb")},
        {"escape_and_nul", QString::fromUtf16(u"\x1b[31m\0x", 7), QStringLiteral("\\x1b[31m\\x00x")},
        {"delete_and_c1", QString::fromUtf16(u"\x7f\x85"), QStringLiteral("\\x7f\\x85")},
        {"line_separator", QString::fromUtf16(u"a\u2028b"), QStringLiteral("a\\u2028b")},
        // Bidirectional embeddings, overrides and isolates would reorder how the line reads.
        {"right_to_left_override", QString::fromUtf16(u"evil\u202Etxt.exe"), QStringLiteral("evil\\u202etxt.exe")},
        {"embeddings_and_pop", QString::fromUtf16(u"\u202A\u202B\u202C\u202D"),
         QStringLiteral("\\u202a\\u202b\\u202c\\u202d")},
        {"isolates", QString::fromUtf16(u"\u2066a\u2067b\u2068c\u2069"),
         QStringLiteral("\\u2066a\\u2067b\\u2068c\\u2069")},
        // The directional marks are Bidi_Control too; the characters next to the ranges are not.
        {"marks", QString::fromUtf16(u"a\u061Cb\u200Ec\u200Fd"), QStringLiteral("a\\u061cb\\u200ec\\u200fd")},
        {"neighbours_kept", QString::fromUtf16(u"\u061B\u061D\u200D\u2010\u2029\u2065\u206A\u202F"),
         QString::fromUtf16(u"\u061B\u061D\u200D\u2010") + QStringLiteral("\\u2029") + QString::fromUtf16(u"\u2065\u206A\u202F")},
        {"backslash", QStringLiteral("a\\nb"), QStringLiteral("a\\\\nb")},
        {"unicode_kept", QString::fromUtf16(u"Pixel \u00e9t\u00e9 \U0001F600"), QString::fromUtf16(u"Pixel \u00e9t\u00e9 \U0001F600")},
        {"exactly_the_limit", QString(1024, QLatin1Char('a')), QString(1024, QLatin1Char('a'))},
        {"over_the_limit", QString(1030, QLatin1Char('a')), QString(1024, QLatin1Char('a')) + QStringLiteral("...[6 more]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppLogger::escapedValue(c.text), c.logged);
    }
    // A cut never leaves half of a surrogate pair behind.
    const QString emoji = QString(1023, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600");
    EXPECT_EQ(AppLogger::escapedValue(emoji), QString(1023, QLatin1Char('a')) + QStringLiteral("...[2 more]"));
}

// A tool's output excerpt is cut after escaping, to its length in user-perceived characters as
// written, and never inside an escape: a line of backslashes or line ends logs within the bound.
TEST(AppLoggerValues, ExcerptsAreCutAfterEscaping)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype length;
        QString logged;
    };
    // The length counts the escaped text, and an escape that does not fit is left out whole. Ten
    // backslashes with a length of 5 give two pairs, 4 characters, as a third pair would make 6.
    // The letter a takes 1 and the escaped CR LF 4, so b no longer fits in 5. "ab" with \x01 would
    // need 6, so just "ab" stays. A letter with its combining accent counts as one, so a length of
    // 2 keeps four UTF-16 units.
    const Case cases[] = {
        {"plain_within", QStringLiteral("abc"), 5, QStringLiteral("abc")},
        {"plain_cut", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"backslashes", QString(10, QLatin1Char('\\')), 5, QStringLiteral("\\\\\\\\")},
        {"crlf_is_one_character_of_four", QStringLiteral("a\r\nb"), 5, QStringLiteral("a\\r\\n")},
        {"escape_not_split", QStringLiteral("ab\x01"), 5, QStringLiteral("ab")},
        {"bidi_escaped", QString::fromUtf16(u"\u202Ex"), 7, QStringLiteral("\\u202ex")},
        {"combining_kept_whole", QString::fromUtf16(u"e\u0301e\u0301e"), 2, QString::fromUtf16(u"e\u0301e\u0301")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppLogger::escapedExcerpt(c.text, c.length), c.logged);
    }
    const QString lineEnds = QString(3000, QLatin1Char('\n'));
    // Each line feed becomes two characters, so 1500 of the 3000 fill the length exactly; the
    // backslashes below work out the same way.
    EXPECT_EQ(AppLogger::escapedExcerpt(lineEnds, 3000).size(), 3000);
    EXPECT_EQ(AppLogger::escapedExcerpt(QString(4000, QLatin1Char('\\')), 3000).size(), 3000);
}

// Outside text kept outside a line (the diagnostics log) is cut as a value is, not escaped.
TEST(AppLoggerValues, CutValuesKeepTheTextAndMarkTheCut)
{
    // The line feed stays as it is here, whereas escapedValue would write it as \n.
    EXPECT_EQ(AppLogger::cutValue(QStringLiteral("/a\nb")), QStringLiteral("/a\nb"));
    EXPECT_EQ(AppLogger::cutValue(QString(1030, QLatin1Char('a'))),
              QString(1024, QLatin1Char('a')) + QStringLiteral("...[6 more]"));
    const QString emoji = QString(1023, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600");
    EXPECT_EQ(AppLogger::cutValue(emoji), QString(1023, QLatin1Char('a')) + QStringLiteral("...[2 more]"));
}

// What reaches the line from a value is the escaped, cut value: a forged line or a flood in a
// field stays inside its one line.
TEST_F(LoggerFixture, EveryFieldValueIsEscapedAndCutWhereTheLineIsWritten)
{
    const AppLogger logger(QStringLiteral("Realtime"));
    // The line feed would start a second line that looks like an error entry of its own if it were
    // written unescaped.
    const QString forged = QStringLiteral("/x\n[ERROR] forged");
    logger.error("websocket.rejected", {{"path", forged}, {"flood", QString(100000, QLatin1Char('a'))}});
    ASSERT_EQ(written().size(), 1);
    const QString line = written()[0].message;
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    EXPECT_TRUE(line.startsWith(QStringLiteral("websocket.rejected path=/x\\n[ERROR] forged flood=aaaa")));
    // 100000 letters less the 1024 kept leave 98976.
    EXPECT_TRUE(line.endsWith(QStringLiteral("...[98976 more]")));
    // Only one field is long enough to be cut, so the names, the short path and the cut mark have
    // to fit in the room of a second value.
    EXPECT_LT(line.size(), 2 * AppLogger::kValueLimit);
}

} // namespace apploggertest
