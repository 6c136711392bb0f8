/*
 * Exercises the record store through its public calls: a container is made from a schema, in
 * memory or on a file, and contexts over it hold inserts and removals until a save writes them.
 * The record types describe their own tables, and two of them are shaped so that the store has to
 * refuse them. The tests follow changes from one context's pending state to the rows another
 * context reads, through queries, failed saves, reopening and a changed declaration. The file
 * tests also look at bytes, permissions and journal files on disk.
 */
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Two small record types of a test schema, shaped like the Agent's records.
struct NoteRecord {
    QString id;
    QString topic;
    qint64 rank = 0;
    bool pinned = false;
    std::optional<QString> remark;
    QDateTime createdAt;
    QByteArray blob;

    // Built on the first call and shared by later ones. Each entry ties a column name to a member,
    // and predicates and sorts refer to columns by these names as plain text, so a name changed
    // here but not in a query shows up at run time, as unknownColumn, and not when compiling.
    static const RecordType<NoteRecord>& recordType()
    {
        using Type = RecordType<NoteRecord>;
        static const Type type(QStringLiteral("NoteRecord"),
                               {
                                   Type::key("id", &NoteRecord::id),
                                   Type::column("topic", &NoteRecord::topic),
                                   Type::column("rank", &NoteRecord::rank),
                                   Type::column("pinned", &NoteRecord::pinned),
                                   Type::column("remark", &NoteRecord::remark),
                                   Type::column("createdAt", &NoteRecord::createdAt),
                                   Type::column("blob", &NoteRecord::blob),
                               });
        return type;
    }
};

struct CounterRecord {
    QString name;
    qint64 value = 0;

    static const RecordType<CounterRecord>& recordType()
    {
        using Type = RecordType<CounterRecord>;
        static const Type type(QStringLiteral("CounterRecord"),
                               {Type::key("name", &CounterRecord::name), Type::column("value", &CounterRecord::value)});
        return type;
    }
};

// Declared with a valid shape but left out of the schema.
struct StrayRecord {
    QString id;
    static const RecordType<StrayRecord>& recordType()
    {
        using Type = RecordType<StrayRecord>;
        static const Type type(QStringLiteral("StrayRecord"), {Type::key("id", &StrayRecord::id)});
        return type;
    }
};

// In the schema, but declared without a key.
struct KeylessRecord {
    QString id;
    static const RecordType<KeylessRecord>& recordType()
    {
        using Type = RecordType<KeylessRecord>;
        static const Type type(QStringLiteral("KeylessRecord"), {Type::column("id", &KeylessRecord::id)});
        return type;
    }
};

// The same table as CounterRecord, as a later build declares it with one more field.
struct CounterRecordWithNote {
    QString name;
    qint64 value = 0;
    std::optional<QString> note;
    static const RecordType<CounterRecordWithNote>& recordType()
    {
        using Type = RecordType<CounterRecordWithNote>;
        // The table name is the one CounterRecord uses, so both types read and write the same
        // rows. The added field is optional, which gives rows written without it something to
        // read: no value.
        static const Type type(QStringLiteral("CounterRecord"),
                               {Type::key("name", &CounterRecordWithNote::name),
                                Type::column("value", &CounterRecordWithNote::value),
                                Type::column("note", &CounterRecordWithNote::note)});
        return type;
    }
};

// KeylessRecord is listed so that the refusal it meets is about its missing key and not about the
// schema. The major version is a parameter for the test that opens a newer store with an older
// schema.
ModelSchema testSchema(int major = 1)
{
    return ModelSchema{major, 0, 0, {QStringLiteral("NoteRecord"), QStringLiteral("CounterRecord"), QStringLiteral("KeylessRecord")}};
}

NoteRecord note(const QString& id, const QString& topic, qint64 rank)
{
    NoteRecord record;
    record.id = id;
    record.topic = topic;
    record.rank = rank;
    // The time ends in 123 milliseconds, so a store that kept whole seconds would fail the round
    // trip.
    record.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    return record;
}

// Keeps the order of the records, so comparing the result checks the sort as well as the match.
QStringList ids(const std::vector<NoteRecord>& records)
{
    QStringList result;
    for (const NoteRecord& record : records)
        result << record.id;
    return result;
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

TEST(ModelStoreTest, RecordSavedThroughOneContextIsFetchedByAnother)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext writer(container);
    ModelContext reader(container);

    writer.insert(note(QStringLiteral("a"), QStringLiteral("x"), 1));
    EXPECT_EQ(reader.fetchCount<NoteRecord>(), 0) << "unsaved changes stay with their context";
    EXPECT_EQ(writer.fetchCount<NoteRecord>(), 1) << "a context sees its own unsaved changes";
    writer.save();

    // A context made after the save has no pending changes of its own, so the record can only have
    // come from the container.
    const auto found = ModelContext(container).find<NoteRecord>("a");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->topic, QStringLiteral("x"));
    // The same reader counted 0 before the save. A context therefore does not hold on to an old
    // view of the store between two fetches.
    EXPECT_EQ(reader.fetchCount<NoteRecord>(), 1);
}

TEST(ModelStoreTest, InMemoryContainersAreIndependent)
{
    // Both containers have the same schema and nothing to tell them apart. If they shared one
    // in-memory database, the second would count 1 below.
    auto first = ModelContainer::inMemory(testSchema());
    auto second = ModelContainer::inMemory(testSchema());
    ModelContext context(first);
    context.insert(CounterRecord{QStringLiteral("global"), 3});
    context.save();
    EXPECT_EQ(ModelContext(second).fetchCount<CounterRecord>(), 0);
    EXPECT_EQ(ModelContext(first).fetchCount<CounterRecord>(), 1);
}

TEST(ModelStoreTest, KeyUpdatesInPlaceAndKeepsStoreOrder)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    for (const char* id : {"a", "b", "c"})
        context.insert(note(QString::fromLatin1(id), QStringLiteral("first"), 0));
    context.save();

    // The same key again replaces the values of the row but not its place: "a" must stay ahead of
    // "b" and "c", which an update made by dropping the row and adding it at the end would not
    // give.
    context.insert(note(QStringLiteral("a"), QStringLiteral("second"), 0));
    context.save();

    const auto records = context.fetch<NoteRecord>();
    EXPECT_EQ(ids(records), QStringList({"a", "b", "c"}));
    EXPECT_EQ(records.front().topic, QStringLiteral("second"));
}

TEST(ModelStoreTest, FieldValuesRoundTrip)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    NoteRecord full = note(QStringLiteral("full"), QStringLiteral("t\u00e9xt \U0001F600"), -42);
    full.pinned = true;
    // A present optional that holds a null QString, the case easiest to confuse with an absent
    // remark. It must come back present and empty.
    full.remark = QString();
    // The length is given because the first byte is NUL. The byte 0xff never occurs in valid
    // UTF-8, so a blob that was passed through text on its way would not come back the same.
    full.blob = QByteArray("\0\x01\xff", 3);
    // One millisecond before 1970, so that a negative time is covered too.
    full.createdAt = QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC);
    NoteRecord sparse = note(QStringLiteral("sparse"), QString(), 0);
    // A text that begins with U+FEFF keeps it: it is a character of the text, not a byte-order mark.
    NoteRecord marked = note(QStringLiteral("marked"), QStringLiteral("\uFEFF\uFEFFkept"), 1);
    marked.remark = QStringLiteral("\uFEFF");
    context.insert(full);
    context.insert(sparse);
    context.insert(marked);
    context.save();

    const auto back = ModelContext(container).fetch<NoteRecord>();
    // The fetch names no sort, so rows come in the order they were inserted: full, sparse, marked.
    // The indexes below depend on that, and on all three being there.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].topic, marked.topic);
    EXPECT_EQ(back[2].remark, marked.remark);
    EXPECT_EQ(back[0].topic, full.topic);
    EXPECT_EQ(back[0].rank, -42);
    EXPECT_TRUE(back[0].pinned);
    ASSERT_TRUE(back[0].remark) << "an empty text is a value, not an absent one";
    EXPECT_TRUE(back[0].remark->isEmpty());
    EXPECT_EQ(back[0].blob, full.blob);
    EXPECT_EQ(back[0].createdAt, full.createdAt);
    // QDateTime compares instants, so two equal times may still differ in their time spec; that
    // needs a check of its own.
    EXPECT_EQ(back[0].createdAt.timeSpec(), Qt::UTC);
    EXPECT_FALSE(back[1].remark);
    EXPECT_EQ(back[1].createdAt.toMSecsSinceEpoch(), 1'700'000'000'123);
}

TEST(ModelStoreTest, PredicatesSortsAndWindows)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    // n3 and n4 share topic and rank, so nothing but store order can separate them. The topic of
    // n5 is text that would change the meaning of an SQL statement if it were pasted into one.
    context.insert(note(QStringLiteral("n1"), QStringLiteral("red"), 3));
    context.insert(note(QStringLiteral("n2"), QStringLiteral("blue"), 1));
    context.insert(note(QStringLiteral("n3"), QStringLiteral("red"), 2));
    context.insert(note(QStringLiteral("n4"), QStringLiteral("red"), 2));
    NoteRecord remarked = note(QStringLiteral("n5"), QStringLiteral("x' OR '1'='1"), 9);
    remarked.remark = QStringLiteral("seen");
    context.insert(remarked);
    context.save();

    using P = StorePredicate;
    struct Case {
        const char* name;
        FetchDescriptor<NoteRecord> query;
        QStringList expected;
    };
    // Reverse by rank gives 9, 3, 2, 2, 1, and the tie still reads n3, n4: store order is not
    // reversed along with the sort. In "and, or, not", ranks of at least 2 give n1, n3, n4 and n5,
    // the key test takes n4 out and the blue n2 comes in, listed in store order. The date bound
    // lies one millisecond after the time that all five rows carry, so it lets them all through
    // and the rank test leaves n2.
    const Case cases[] = {
        {"everything in store order", FetchDescriptor<NoteRecord>(), {"n1", "n2", "n3", "n4", "n5"}},
        {"equal", FetchDescriptor<NoteRecord>(P::equal("topic", "red")), {"n1", "n3", "n4"}},
        {"ties fall back to store order", FetchDescriptor<NoteRecord>(P::equal("topic", "red"), {StoreSort::forward("rank")}),
         {"n3", "n4", "n1"}},
        {"reverse", FetchDescriptor<NoteRecord>(P(), {StoreSort::reverse("rank")}), {"n5", "n1", "n3", "n4", "n2"}},
        {"and, or, not",
         FetchDescriptor<NoteRecord>((P::greaterOrEqual("rank", 2) && !P::equal("id", "n4")) || P::equal("topic", "blue")),
         {"n1", "n2", "n3", "n5"}},
        {"in", FetchDescriptor<NoteRecord>(P::isIn("id", QStringList{"n2", "n5", "zz"})), {"n2", "n5"}},
        {"empty in matches nothing", FetchDescriptor<NoteRecord>(P::isIn("id", QStringList{})), {}},
        {"not in", FetchDescriptor<NoteRecord>(P::notIn("id", QStringList{"n1", "n2"})), {"n3", "n4", "n5"}},
        {"absent optional", FetchDescriptor<NoteRecord>(P::equal("remark", std::nullopt)), {"n1", "n2", "n3", "n4"}},
        {"present optional", FetchDescriptor<NoteRecord>(P::notEqual("remark", std::nullopt)), {"n5"}},
        {"quotes in a value are data", FetchDescriptor<NoteRecord>(P::equal("topic", "x' OR '1'='1")), {"n5"}},
        {"quotes that would widen the match", FetchDescriptor<NoteRecord>(P::equal("topic", "red' OR '1'='1")), {}},
        {"dates compare as dates",
         FetchDescriptor<NoteRecord>(P::less("createdAt", QDateTime::fromMSecsSinceEpoch(1'700'000'000'124, Qt::UTC))
                                     && P::less("rank", 2)),
         {"n2"}},
        {"limit", FetchDescriptor<NoteRecord>(P(), {StoreSort::forward("rank")}, 2), {"n2", "n3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(context.fetch(c.query)), c.expected) << c.name;

    // By rank the rows run n2, n3, n4, n1, n5. Skipping three and taking two gives n1 and n5, so
    // the offset counts sorted rows and applies before the limit.
    FetchDescriptor<NoteRecord> window(P(), {StoreSort::forward("rank")}, 2);
    window.offset = 3;
    EXPECT_EQ(ids(context.fetch(window)), QStringList({"n1", "n5"}));
    // SQLite's grammar takes OFFSET only after LIMIT, so an offset with no limit set is a case of
    // its own. Skipping four of the five rows leaves n5.
    FetchDescriptor<NoteRecord> offsetOnly;
    offsetOnly.offset = 4;
    EXPECT_EQ(ids(context.fetch(offsetOnly)), QStringList({"n5"}));
    EXPECT_EQ(context.fetchCount<NoteRecord>(P::equal("topic", "red")), 3);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((context.fetchLargest<NoteRecord, qint64>("rank", P::equal("topic", "red"))), 3);
    EXPECT_EQ((context.fetchLargest<NoteRecord, qint64>("rank", P::equal("topic", "green"))), std::nullopt)
        << "none when nothing matches";
    context.insert(note(QStringLiteral("n6"), QStringLiteral("red"), 7));
    EXPECT_EQ((context.fetchLargest<NoteRecord, qint64>("rank", P::equal("topic", "red"))), 7)
        << "unsaved changes count";
    // Drops the pending n6, so the removals below start from the five saved rows.
    context.rollback();

    context.removeWhere<NoteRecord>(P::equal("topic", "red"));
    // The key alone decides what is removed: topic and rank here differ from those of the stored
    // n2, which goes all the same. With the red rows removed as well, n5 is what remains.
    context.remove(note(QStringLiteral("n2"), QString(), 0));
    context.save();
    EXPECT_EQ(ids(ModelContext(container).fetch<NoteRecord>()), QStringList({"n5"}));
}

TEST(ModelStoreTest, RefusesWhatItCannotStore)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    struct Case {
        const char* name;
        std::function<void()> action;
        ModelStoreError::Kind expected;
    };
    // Both unknown column names would mean something to SQLite: "rowid" exists in ordinary tables
    // without being declared, and "topic = topic OR 1" reads as an expression. They must be
    // refused because NoteRecord does not declare them.
    const Case cases[] = {
        {"a record type outside the schema",
         [&] {
             context.insert(StrayRecord{QStringLiteral("s")});
             context.save();
         },
         ModelStoreError::Kind::recordTypeNotInSchema},
        {"a fetch of a record type outside the schema", [&] { context.fetch<StrayRecord>(); },
         ModelStoreError::Kind::recordTypeNotInSchema},
        {"a record type without a key", [&] { context.fetchCount<KeylessRecord>(); },
         ModelStoreError::Kind::invalidRecordDeclaration},
        {"an unknown column in a predicate",
         [&] { context.fetch(FetchDescriptor<NoteRecord>(StorePredicate::equal("topic = topic OR 1", 1))); },
         ModelStoreError::Kind::unknownColumn},
        {"an unknown column in a sort",
         [&] { context.fetch(FetchDescriptor<NoteRecord>(StorePredicate(), {StoreSort::forward("rowid")})); },
         ModelStoreError::Kind::unknownColumn},
    };
    // The cases share one context, so a change left pending by a refused action would be carried
    // into the next case; hasChanges() is checked after each one for that reason. An action that
    // throws nothing is reported by name.
    for (const Case& c : cases) {
        try {
            c.action();
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const ModelStoreError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name;
        }
        EXPECT_FALSE(context.hasChanges()) << c.name;
    }
    EXPECT_EQ(context.fetchCount<NoteRecord>(), 0);
}

// A save that fails part-way writes nothing, and what it carried is not written by the next
// save of the same context either.
TEST(ModelStoreTest, FailedSaveIsRolledBackWhole)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    context.insert(note(QStringLiteral("kept"), QStringLiteral("old"), 1));
    context.save();

    // The fault lets NoteRecord through and throws for CounterRecord, which is queued last below,
    // so the save can fail with notes already written and has something to undo.
    container->setWriteFaultForTesting([](const QString& recordType) {
        if (recordType == QStringLiteral("CounterRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    // Each of these would leave its own trace if it survived the failed save: the topic of "kept"
    // would read "new", "added" would be listed, or "kept" would be gone.
    context.insert(note(QStringLiteral("kept"), QStringLiteral("new"), 1));
    context.insert(note(QStringLiteral("added"), QStringLiteral("new"), 2));
    context.removeWhere<NoteRecord>(StorePredicate::equal("id", "kept"));
    context.insert(CounterRecord{QStringLiteral("global"), 1});
    EXPECT_THROW(context.save(), ModelStoreError);
    EXPECT_FALSE(context.hasChanges());
    // Cleared before the next save, which writes a CounterRecord itself and would otherwise fail
    // in the same way.
    container->setWriteFaultForTesting(nullptr);

    context.insert(CounterRecord{QStringLiteral("other"), 5});
    context.save();

    ModelContext reader(container);
    const auto notes = reader.fetch<NoteRecord>();
    ASSERT_EQ(ids(notes), QStringList({"kept"}));
    EXPECT_EQ(notes.front().topic, QStringLiteral("old"));
    // One and not two: "other" was saved, while "global" went with the failed save and was not
    // picked up again.
    EXPECT_EQ(reader.fetchCount<CounterRecord>(), 1);
}

TEST(ModelStoreTest, PerformSavesTogetherOrDropsEverything)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    // An exception from inside the operation reaches the caller, and the insert made before it is
    // no longer pending afterwards. A later perform() on the same context must not bring it back,
    // which the search for "a" at the end confirms.
    EXPECT_THROW(context.perform([&] {
        context.insert(CounterRecord{QStringLiteral("a"), 1});
        throw std::runtime_error("the operation failed half-way");
    }),
                 std::runtime_error);
    EXPECT_FALSE(context.hasChanges());

    // What the operation returns becomes the result of perform(). The count is taken inside, while
    // the operation is still running, and already includes both of its inserts.
    const qint64 seen = context.perform([&] {
        context.insert(CounterRecord{QStringLiteral("b"), 2});
        context.insert(CounterRecord{QStringLiteral("c"), 3});
        return context.fetchCount<CounterRecord>();
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ModelContext(container).fetchCount<CounterRecord>(), 2);
    EXPECT_FALSE(ModelContext(container).find<CounterRecord>("a"));
}

// Every distinct query text gets a prepared statement; many shapes must not exhaust or break
// the statement cache.
TEST(ModelStoreTest, ManyQueryShapesKeepWorking)
{
    auto container = ModelContainer::inMemory(testSchema());
    ModelContext context(container);
    for (int i = 0; i < 20; ++i)
        context.insert(CounterRecord{QString::number(i), i});
    context.save();
    // A list of a given length asks for the values from 0 up to length - 1, while the rows hold 0
    // to 19. Length 5 therefore finds 5 rows, and length 400 finds 20.
    for (int length = 1; length <= 400; ++length) {
        std::vector<qint64> values;
        for (int i = 0; i < length; ++i)
            values.push_back(i);
        ASSERT_EQ(context.fetchCount<CounterRecord>(StorePredicate::isIn("value", values)), std::min(length, 20)) << length;
    }
}

TEST(ModelStoreTest, FileStorePersistsAndRefusesANewerVersionUntouched)
{
    QTemporaryDir dir;
    // The folder "nested" does not exist yet, so opening the store has to create it as well as the
    // file.
    const QString path = dir.filePath(QStringLiteral("nested/store.sqlite"));
    {
        // Container and context both end with this block, so the value read in the next one comes
        // from the file and not from an object still in memory.
        auto container = ModelContainer::open(testSchema(), path);
        EXPECT_FALSE(container->isInMemory());
        ModelContext context(container);
        context.insert(CounterRecord{QStringLiteral("global"), 41});
        context.save();
    }
    {
        auto container = ModelContainer::open(testSchema(), path);
        EXPECT_EQ(container->integrityCheck(), QStringList{QStringLiteral("ok")});
        const auto counter = ModelContext(container).find<CounterRecord>("global");
        ASSERT_TRUE(counter);
        EXPECT_EQ(counter->value, 41);
    }

    const QString newer = dir.filePath(QStringLiteral("newer.sqlite"));
    // The returned container is dropped at once, so the store is closed before its bytes are
    // hashed.
    ModelContainer::open(testSchema(2), newer);
    const QByteArray before = fileHash(newer);
    try {
        ModelContainer::open(testSchema(1), newer);
        ADD_FAILURE() << "a store of version 2 was opened by version 1";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.kind(), ModelStoreError::Kind::unsupportedSchemaVersion);
    }
    // The refusal has to come before anything is written: the file is the same byte for byte, and
    // no WAL file is left beside it.
    EXPECT_EQ(fileHash(newer), before);
    EXPECT_FALSE(QFile::exists(newer + QStringLiteral("-wal")));
}

TEST(ModelStoreTest, ASaveOfEitherDurabilityThatFailsRollsBackAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    auto container = ModelContainer::open(testSchema(), path);
    ModelContext context(container);
    // One save at each durability succeeds first, so the failure that follows has earlier rows of
    // both kinds that it must leave alone.
    context.insert(CounterRecord{QStringLiteral("a"), 1});
    context.save(ModelContainer::Durability::processCrash);
    context.insert(CounterRecord{QStringLiteral("b"), 2});
    context.save();

    // This fault throws for whatever record type is written. It stays in place for the save of "c"
    // only and is lifted before "d".
    container->setWriteFaultForTesting([](const QString&) {
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    context.insert(CounterRecord{QStringLiteral("c"), 3});
    EXPECT_THROW(context.save(ModelContainer::Durability::processCrash), ModelStoreError);
    container->setWriteFaultForTesting({});
    context.insert(CounterRecord{QStringLiteral("d"), 4});
    context.save();

    container.reset();
    // Reads through a newly opened container, so the names come from the file. "c" is missing,
    // while "d", saved later by the same context, is there.
    context = ModelContext(ModelContainer::open(testSchema(), path));
    QStringList names;
    for (const CounterRecord& record : context.fetch<CounterRecord>())
        names << record.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")}));
}

// The store and its journal files are for their owner only, whatever the umask, and files an
// earlier version left readable are tightened on the next open.
TEST(ModelStoreTest, StoreFilesAreForTheOwnerOnly)
{
    QTemporaryDir dir;
    // A umask of 022 would leave ordinary new files at 0644, so a mode of 0600 has to come from
    // the store itself. The umask belongs to the whole process, which is why the old one is kept.
    const mode_t savedMask = ::umask(022);
    const auto mode = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        // Drops the file type and keeps the permission bits with setuid, setgid and sticky, so the
        // result can be compared with 0600 exactly.
        return info.st_mode & 07777;
    };
    const QString fresh = dir.filePath(QStringLiteral("fresh.sqlite"));
    {
        auto container = ModelContainer::open(testSchema(), fresh);
        ModelContext context(container);
        context.insert(CounterRecord{QStringLiteral("global"), 1});
        context.save();
        // Checked while the container is open: SQLite normally deletes the -wal and -shm files
        // when the last connection closes.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            EXPECT_EQ(mode(fresh + suffix), 0600u) << suffix.toStdString();
    }

    // A store an earlier version left readable, its journal files still there after a crash.
    const QString loose = dir.filePath(QStringLiteral("loose.sqlite"));
    ModelContainer::open(testSchema(), loose);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile file(loose + suffix);
        // The container above is already closed, so its journal files are normally gone. Empty
        // ones are made in their place, because chmod needs a file to act on.
        if (!file.exists()) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(loose + suffix).constData(), 0644), 0);
    }
    QStringList logged;
    // The sink writes to a local list, so it is set just before the open and taken down right
    // after it, and lines logged at other times stay out of the comparison.
    AppLogger::setSink([&](const AppLogger::Entry& entry) { logged.append(entry.message); });
    const auto reopened = ModelContainer::open(testSchema(), loose);
    AppLogger::setSink(nullptr);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        EXPECT_EQ(mode(loose + suffix), 0600u) << suffix.toStdString();
    // One line covers all three files, the database first, by file name without the folder.
    // Comparing the whole list also shows that the open logged nothing else.
    EXPECT_EQ(logged, QStringList{QStringLiteral("store.tightened mode=0600 files=loose.sqlite,loose.sqlite-wal,loose.sqlite-shm")});
    ::umask(savedMask);
}

TEST(ModelStoreTest, UnopenableFilesAreRefused)
{
    QTemporaryDir dir;
    QFile garbage(dir.filePath(QStringLiteral("garbage.sqlite")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // An empty file would not do here, since SQLite takes one for a new database. These bytes lack
    // the header that a database file begins with.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"not a database", garbage.fileName()},
        {"a folder", dir.path()},
    };
    for (const Case& c : cases) {
        try {
            ModelContainer::open(testSchema(), c.path);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const ModelStoreError& error) {
            EXPECT_EQ(error.kind(), ModelStoreError::Kind::openFailed) << c.name;
        }
    }
}

TEST(ModelStoreTest, AFieldAddedLaterReadsAbsentForOlderRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    {
        // The context is given a container that nothing else holds and goes on using it, so
        // keeping the context is enough to keep the store open until the block ends.
        ModelContext context(ModelContainer::open(testSchema(), path));
        context.insert(CounterRecord{QStringLiteral("old"), 1});
        context.save();
    }
    // The schema carries a version and table names but no columns, so the same one opens the file
    // again. The added column becomes known through CounterRecordWithNote itself.
    ModelContext context(ModelContainer::open(testSchema(), path));
    context.insert(CounterRecordWithNote{QStringLiteral("new"), 2, QStringLiteral("hello")});
    context.save();
    const auto rows = context.fetch<CounterRecordWithNote>();
    ASSERT_EQ(rows.size(), 2u);
    // The older row comes first in store order. Its note must be absent, not an empty text, so
    // that a reader can tell that nothing was ever stored there.
    EXPECT_FALSE(rows[0].note);
    EXPECT_EQ(rows[1].note, QStringLiteral("hello"));
}

} // namespace
