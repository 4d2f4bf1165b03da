/*
 * Checks the object store from its file up to its live queries, using two small entities. A test
 * opens a ModelContainer on a temporary file or in memory, fills it through the container's
 * ModelContext, and compares what fetches, lists and signals give before and after a save. Where
 * the file matters, the container is closed and the path opened again, so values come from disk
 * and not from objects in memory. Failures are provoked with test switches, a second connection
 * holding a lock, or limits of the system. Objects and contexts are used only while their
 * container lives.
 */
#include "platform/store/Database.h"
#include "platform/store/LiveQuery.h"
#include "platform/store/ModelContainer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace kippet;
using namespace kippet::store;

// Two small entities: a shelf holds books (cascade); a book keeps its cover
// outside the row.
class Book;

// The number passed to writeField and toMany is a position in the lists of entityDescription(), so
// both have to change together.
class Shelf : public PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QList<Book *> books READ books NOTIFY booksChanged)
public:
    Shelf() : PersistentModel(entityDescription()) {}
    // Sets the member directly, without writeField, so a starting value causes no signal; the
    // object is in no context yet.
    explicit Shelf(const QString &label) : Shelf() { m_label = label; }
    static const EntityDescription &entityDescription();
    QString label() const { return m_label; }
    void setLabel(const QString &v) { writeField(0, m_label, v, &Shelf::labelChanged); }
    QList<Book *> books() const { return castList<Book>(toMany(0)); }
Q_SIGNALS:
    void labelChanged();
    void booksChanged();

private:
    QString m_label;
};

// Positions 0 to 5 in the accessors are title, pages, rating, readAt, lent and cover, in the order
// entityDescription() lists them. Inserting an attribute in the middle shifts all that follow, and
// every setter after it would then name the wrong one.
class Book : public PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(qint64 pages READ pages WRITE setPages NOTIFY pagesChanged)
    Q_PROPERTY(Shelf *shelf READ shelf WRITE setShelf NOTIFY shelfChanged)
public:
    Book() : PersistentModel(entityDescription()) {}
    Book(const QString &title, qint64 pages) : Book() { m_title = title, m_pages = pages; }
    static const EntityDescription &entityDescription();
    QString title() const { return m_title; }
    void setTitle(const QString &v) { writeField(0, m_title, v, &Book::titleChanged); }
    qint64 pages() const { return m_pages; }
    void setPages(qint64 v) { writeField(1, m_pages, v, &Book::pagesChanged); }
    std::optional<double> rating() const { return m_rating; }
    void setRating(std::optional<double> v) { writeField(2, m_rating, v, &Book::ratingChanged); }
    std::optional<QDateTime> readAt() const { return m_readAt; }
    void setReadAt(const std::optional<QDateTime> &v) { writeField(3, m_readAt, v, &Book::readAtChanged); }
    bool lent() const { return m_lent; }
    void setLent(bool v) { writeField(4, m_lent, v, &Book::lentChanged); }
    // The cover is kept outside the row, so it has to be faulted in before the member is read.
    std::optional<QByteArray> cover() const { faultExternal(5); return m_cover; }
    void setCover(const std::optional<QByteArray> &v) { writeField(5, m_cover, v, &Book::coverChanged); }
    Shelf *shelf() const { return static_cast<Shelf *>(toOne(0)); }
    // setToOne is given no signal of this class, so shelfChanged is emitted here, on every call,
    // even when the shelf stays the same.
    void setShelf(Shelf *s) { setToOne(0, s); Q_EMIT shelfChanged(); }
Q_SIGNALS:
    void titleChanged();
    void pagesChanged();
    void ratingChanged();
    void readAtChanged();
    void lentChanged();
    void coverChanged();
    void shelfChanged();

private:
    QString m_title;
    qint64 m_pages = 0;
    // Optional, so that a book without a rating stays distinct from one rated 0.
    std::optional<double> m_rating;
    std::optional<QDateTime> m_readAt;
    bool m_lent = false;
    std::optional<QByteArray> m_cover;
};

const EntityDescription &Shelf::entityDescription()
{
    // Built on the first call and kept for the rest of the program. The schema holds pointers to
    // descriptions, so the address must not change.
    static const EntityDescription e = [] {
        EntityDescription d;
        d.name = QStringLiteral("Shelf");
        auto label = attribute(QStringLiteral("label"), &Shelf::m_label);
        label.unique = true;
        d.attributes = {label};
        // Names the list, the entity in it, the field of that entity that points back, and what a
        // deletion does. Book's toOne entry is the mirror image; the two have to name each other
        // for the list and the pointer to stay in step.
        d.toMany = {{QStringLiteral("books"), QStringLiteral("Book"), QStringLiteral("shelf"), DeleteRule::Cascade}};
        // Lets code that holds only the description make an object of the right class.
        d.create = [] { return static_cast<PersistentModel *>(new Shelf); };
        return d;
    }();
    return e;
}

const EntityDescription &Book::entityDescription()
{
    static const EntityDescription e = [] {
        EntityDescription d;
        d.name = QStringLiteral("Book");
        auto title = attribute(QStringLiteral("title"), &Book::m_title);
        title.unique = true;
        auto cover = attribute(QStringLiteral("cover"), &Book::m_cover);
        cover.external = true;
        // The order fixes the positions that the accessors of Book and alteredBook() rely on.
        d.attributes = {title, attribute(QStringLiteral("pages"), &Book::m_pages),
                        attribute(QStringLiteral("rating"), &Book::m_rating), attribute(QStringLiteral("readAt"), &Book::m_readAt),
                        attribute(QStringLiteral("lent"), &Book::m_lent, false), cover};
        d.toOne = {{QStringLiteral("shelf"), QStringLiteral("Shelf"), QStringLiteral("books")}};
        d.create = [] { return static_cast<PersistentModel *>(new Book); };
        return d;
    }();
    return e;
}

namespace {

// The version is a parameter so that a test can write a file with one version and open it with
// another.
Schema testSchema(const QString &version = QStringLiteral("1.0.0"))
{
    return {version, {&Shelf::entityDescription(), &Book::entityDescription()}};
}

// Fingerprint of the file's bytes, compared before and after a refused open or a failed save to
// show that nothing was written. A file that cannot be read gives an empty array.
QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A shelf "A" with books a1..a3 and a shelf "B" with b1, saved.
void fill(ModelContext *ctx)
{
    auto *a = new Shelf(QStringLiteral("A"));
    auto *b = new Shelf(QStringLiteral("B"));
    ctx->insert(a);
    ctx->insert(b);
    for (int i = 1; i <= 3; ++i) {
        // The pages are 10, 20 and 30 for a1 to a3, and b1 gets 5. Many tests count on these
        // numbers, and on the row order a1, a2, a3, b1.
        auto *book = new Book(QStringLiteral("a%1").arg(i), 10 * i);
        ctx->insert(book);
        book->setShelf(a);
    }
    auto *book = new Book(QStringLiteral("b1"), 5);
    ctx->insert(book);
    book->setShelf(b);
    ctx->save();
}

// A library file in dir holding what fill() saves.
QString filledLibrary(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("library.store"));
    // The container is a temporary that lives to the end of this statement: long enough for fill()
    // to save, and gone before the path is returned, so callers find a closed file.
    fill(ModelContainer::open(testSchema(), path)->mainContext());
    return path;
}

Predicate titled(const QString &t)
{
    return Predicate::equals(QStringLiteral("title"), t);
}

// Keeps the order of the list, so a comparison of titles checks the order of a fetch too.
QStringList titlesOf(const QList<Book *> &books)
{
    QStringList out;
    for (const Book *book : books)
        out.append(book->title());
    return out;
}

Shelf *shelfLabelled(ModelContext *ctx, const QString &label)
{
    // value(0) gives a null pointer when nothing matches, where indexing an empty list would be
    // invalid.
    return ctx->fetch<Shelf>({Predicate::equals(QStringLiteral("label"), label)}).value(0);
}

// The library of fill() on file, opened afresh: nothing of it in memory but
// its two shelves.
struct ReopenedLibrary {
    // Members are made in the order written and each needs the ones before it: the path needs the
    // folder, the container the path, the context the container. They are destroyed in reverse, so
    // the file is closed before its folder is removed.
    QTemporaryDir dir;
    QString path = filledLibrary(dir);
    std::unique_ptr<ModelContainer> container = ModelContainer::open(testSchema(), path);
    // This pointer and the two shelves below belong to the container. After a test resets it they
    // must not be used, so the tests fetch again from the new one.
    ModelContext *ctx = container->mainContext();
    Shelf *a = shelfLabelled(ctx, QStringLiteral("A"));
    Shelf *b = shelfLabelled(ctx, QStringLiteral("B"));
};

Predicate onShelf(const Shelf *shelf)
{
    return Predicate::relatedTo(QStringLiteral("shelf"), shelf);
}

// A lock wait short enough for tests.
constexpr std::chrono::milliseconds shortBusyTimeout{50};

// Another connection to the file that holds an exclusive lock, as another
// program writing the library would, until it is destroyed.
struct ForeignLock {
    std::shared_ptr<Database> db;
    // BEGIN EXCLUSIVE keeps other connections from reading as well as writing while SQLite uses a
    // rollback journal, so even a plain fetch runs into this lock.
    explicit ForeignLock(const QString &path) : db(Database::open(path, false, 0)) { db->exec(QStringLiteral("BEGIN EXCLUSIVE")); }
    // Nothing was written, so the rollback only releases the lock.
    ~ForeignLock() { db->exec(QStringLiteral("ROLLBACK")); }
};

// Root writes whatever its permissions say; such cases cannot be made there.
bool permissionsBindUs()
{
    // Asks for the effective user, since that is the one the system checks on file access.
    return ::geteuid() != 0;
}

// Book, changed as a file whose constraints were stripped or retyped.
const EntityDescription &alteredBook(const QString &alteration)
{
    // One altered description for each alteration, kept because the schema stores a pointer to it.
    // The reference returned points into the hash, and a test is done with it before it asks for
    // another alteration.
    static QHash<QString, EntityDescription> altered;
    auto it = altered.find(alteration);
    if (it == altered.end()) {
        // Starts as a copy, so just one property differs from the real Book. Position 0 is title
        // and position 1 is pages.
        EntityDescription d = Book::entityDescription();
        if (alteration == QLatin1String("no unique index"))
            d.attributes[0].unique = false;
        else if (alteration == QLatin1String("retyped"))
            d.attributes[1].type = AttributeType::Text;
        else if (alteration == QLatin1String("nullable"))
            d.attributes[0].optional = true;
        it = altered.insert(alteration, d);
    }
    return *it;
}

} // namespace

// Each test makes its own library, so they can run alone or in any order.
class TestStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reopenedFileKeepsEveryField()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        // The 123 milliseconds at the end show whether dates keep more than whole seconds.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
        {
            auto container = ModelContainer::open(testSchema(), path);
            auto *ctx = container->mainContext();
            auto *shelf = new Shelf(QStringLiteral("Ünïcode ✓"));
            auto *book = new Book(QStringLiteral("t"), -42);
            ctx->insert(shelf);
            ctx->insert(book);
            book->setShelf(shelf);
            book->setRating(4.25);
            book->setReadAt(when);
            book->setLent(true);
            // The length is given because the first byte is zero: taken as a C string, the data
            // would end there and be empty.
            book->setCover(QByteArray("\x00\x01cover", 7));
            auto *empty = new Book(QString(), 0); // empty text and no cover stay distinct from none
            ctx->insert(empty);
            empty->setCover(QByteArray());
            ctx->save();
        }
        // The first container went away with its scope, so everything below is read from the file.
        auto container = ModelContainer::open(testSchema(), path);
        auto *ctx = container->mainContext();
        // The sort is ascending and the empty title comes first, so books[0] is the empty book and
        // books[1] is "t".
        const auto books = ctx->fetch<Book>({Predicate(), {{QStringLiteral("title"), true}}});
        QCOMPARE(books.size(), 2);
        Book *book = books[1];
        QCOMPARE(book->title(), QStringLiteral("t"));
        QCOMPARE(book->pages(), -42);
        QCOMPARE(book->rating(), std::optional<double>(4.25));
        QCOMPARE(book->readAt(), std::optional<QDateTime>(when));
        QVERIFY(book->lent());
        QCOMPARE(book->cover(), std::optional<QByteArray>(QByteArray("\x00\x01cover", 7)));
        QCOMPARE(book->shelf()->label(), QStringLiteral("Ünïcode ✓"));
        // Compares pointers: the list has to hold the very object that was fetched.
        QCOMPARE(book->shelf()->books(), QList<Book *>{book});
        QCOMPARE(books[0]->title(), QString());
        // An optional holding an empty array, not an empty optional: a cover of no bytes is still
        // a cover.
        QCOMPARE(books[0]->cover(), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(books[0]->rating(), std::nullopt);
        QCOMPARE(books[0]->readAt(), std::nullopt);
        QVERIFY(!books[0]->shelf());
    }

    void refusesForeignAndDamagedFilesWithoutTouchingThem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("text file") << "text" << int(storeNotALibrary);
        QTest::newRow("empty file") << "empty" << int(storeNotALibrary);
        QTest::newRow("other sqlite database") << "foreign" << int(storeNotALibrary);
        QTest::newRow("damaged page") << "damaged" << int(storeDamaged);
        QTest::newRow("truncated") << "truncated" << int(storeDamaged);
        QTest::newRow("other schema version") << "version" << int(storeIncompatibleSchema);
    }
    void refusesForeignAndDamagedFilesWithoutTouchingThem()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        if (kind == QLatin1String("empty")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("text")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("code\nABC\n");
        } else if (kind == QLatin1String("foreign")) {
            // A sound database made by the same code, so that the changed id is what marks it as
            // foreign.
            auto other = ModelContainer::open({QStringLiteral("1.0.0"), {&Shelf::entityDescription()}}, path);
            // The container has to be closed before its file is changed by hand.
            other.reset();
            QFile f(path); // same engine, another application's id
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Offset 68 of an SQLite file holds the four-byte application id, and zero is what a
            // database has that never set one.
            f.seek(68);
            f.write(QByteArray(4, '\0'));
        } else {
            {
                // The "version" file is whole and differs only in having been written as 0.9.0,
                // while the open below asks for 1.0.0. The other two kinds are spoiled afterwards.
                auto container = ModelContainer::open(testSchema(kind == QLatin1String("version") ? QStringLiteral("0.9.0") : QStringLiteral("1.0.0")), path);
                auto *ctx = container->mainContext();
                for (int i = 0; i < 300; ++i) { // several pages of rows
                    // The shortest title is "book 0 ", seven characters, repeated to 140. Three
                    // hundred of these make more than 42,000 bytes, so the file has pages beyond
                    // the ones damaged below.
                    auto *b = new Book(QStringLiteral("book %1 ").arg(i).repeated(20), i);
                    ctx->insert(b);
                }
                ctx->save();
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            if (kind == QLatin1String("damaged")) {
                f.seek(4096 * 2); // the header and cell pointers of a table page
                // With pages of 4096 bytes, offset 8192 is the start of the third page. The file
                // header on the first page stays whole, so the file still looks like a library and
                // the damage has to be found by checking further.
                f.write(QByteArray(3000, '\xA5'));
            } else if (kind == QLatin1String("truncated")) {
                // The file now ends well before the page count noted in its header.
                f.resize(f.size() / 2);
            }
        }
        // Taken after the file was spoiled, as this is the state the refused open must leave
        // behind.
        const QByteArray before = digest(path);
        const qint64 sizeBefore = QFileInfo(path).size();
        try {
            auto container = ModelContainer::open(testSchema(), path);
            // Records the failure and returns from the test, so the checks below run only after a
            // refusal.
            QFAIL("opened a file that is not a usable library");
        } catch (const PlatformError &error) {
            QCOMPARE(error.domain(), PlatformError::storeDomain);
            QCOMPARE(error.code(), code);
            QVERIFY(error.description().contains(path));
        }
        QCOMPARE(digest(path), before);
        QCOMPARE(QFileInfo(path).size(), sizeBefore);
        // SQLite puts its rollback journal under this name; one left behind would mean that a
        // write had begun.
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
    }

    void refusesFilesStrippedOfConstraints_data()
    {
        QTest::addColumn<QString>("alteration");
        QTest::newRow("unique index removed") << "no unique index";
        QTest::newRow("declared type changed") << "retyped";
        QTest::newRow("not null removed") << "nullable";
    }
    void refusesFilesStrippedOfConstraints()
    {
        QFETCH(QString, alteration);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        // The version is the expected 1.0.0, so it cannot be the reason for a refusal; the
        // difference is in how the Book table is declared. The reset closes the file before its
        // digest is taken.
        ModelContainer::open({QStringLiteral("1.0.0"), {&Shelf::entityDescription(), &alteredBook(alteration)}}, path).reset();
        const QByteArray before = digest(path);
        try {
            auto container = ModelContainer::open(testSchema(), path);
            QFAIL("opened a library without the constraints of its schema");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code(), int(storeIncompatibleSchema));
            // The message has to name the altered field: title for the index and not-null rows,
            // pages for the changed type.
            QVERIFY2(error.description().contains(QLatin1String("title")) || error.description().contains(QLatin1String("pages")),
                     qPrintable(error.description()));
        }
        QCOMPARE(digest(path), before);
    }

    void refusesLibrariesItCannotWriteAtOpen_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }
    void refusesLibrariesItCannotWriteAtOpen()
    {
        QFETCH(bool, folder);
        if (!permissionsBindUs())
            QSKIP("running as root: permissions do not hold");
        QTemporaryDir dir;
        const QString path = filledLibrary(dir);
        const QByteArray before = digest(path);
        // A writable file is not enough: SQLite creates its journal next to it, so a folder that
        // takes no new files makes saving impossible too.
        const QString target = folder ? dir.path() : path;
        const QFile::Permissions writable = QFile::permissions(target);
        QVERIFY(QFile::setPermissions(target, writable & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther)));
        try {
            auto container = ModelContainer::open(testSchema(), path);
            // QFAIL returns from the test, so the permissions go back first; a read-only folder
            // could not be cleaned up.
            QFile::setPermissions(target, writable);
            QFAIL("opened a library that cannot be saved");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code(), int(storeOpenFailed));
            QVERIFY(error.description().contains(path));
        }
        QVERIFY(QFile::setPermissions(target, writable));
        QCOMPARE(digest(path), before);
        // With the permissions back, the same file opens with all four books, so the refusal did
        // no lasting harm.
        QCOMPARE(ModelContainer::open(testSchema(), path)->mainContext()->fetch<Book>().size(), 4);
    }

    void lockedLibraryIsInUseNotDamaged()
    {
        QTemporaryDir dir;
        const QString path = filledLibrary(dir);
        const QByteArray before = digest(path);
        {
            ForeignLock lock(path);
            try {
                // The wait for the lock is 50 milliseconds, so the open gives up quickly and the
                // test stays short.
                auto container = ModelContainer::open(testSchema(), path, nullptr, shortBusyTimeout);
                QFAIL("opened a library that another connection holds");
            } catch (const PlatformError &error) {
                QCOMPARE(error.code(), int(storeInUse));
                QVERIFY(error.description().contains(QLatin1String("in use by another program")));
                QVERIFY(error.description().contains(path));
            }
        }
        QCOMPARE(digest(path), before);
        // The lock was released at the end of the scope above, and the library is usable at once.
        QCOMPARE(ModelContainer::open(testSchema(), path)->mainContext()->fetch<Book>().size(), 4);
    }

    void countsMadeOnAWorkerAreKeptUntilASave_data()
    {
        QTest::addColumn<QString>("save");
        QTest::newRow("no save") << QStringLiteral("none");
        QTest::newRow("a save after the count came") << QStringLiteral("after");
        QTest::newRow("a save while it is counted") << QStringLiteral("while");
    }
    // A count made on a worker is what fetchCount() gives without reading
    // the file (another program's lock does not stop it); a save lets it go,
    // and a save that overtakes the worker drops its count.
    void countsMadeOnAWorkerAreKeptUntilASave()
    {
        QFETCH(QString, save);
        QTemporaryDir dir;
        const QString path = filledLibrary(dir);
        auto container = ModelContainer::open(testSchema(), path, nullptr, shortBusyTimeout);
        ModelContext *ctx = container->mainContext();
        Shelf *a = shelfLabelled(ctx, QStringLiteral("A"));
        // Books on shelf A with no reading date: three after fill(), two once readOne() has marked
        // a1.
        const FetchDescriptor unread{Predicate::all({onShelf(a), Predicate::isNull(QStringLiteral("readAt"))})};
        const auto readOne = [&] {
            ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0)->setReadAt(QDateTime::currentDateTimeUtc());
            ctx->save();
        };
        bool kept = false;
        // The callback reports that the count was kept, which is why the flag must stay false when
        // the count is dropped.
        ctx->countInBackground<Book>(unread, [&kept] { kept = true; });
        if (save == QLatin1String("while")) {
            readOne();
            // Lets the worker finish, and the wait after it runs the event loop, so a late count
            // gets its chance to arrive. Checking the flag at once would prove nothing.
            QThreadPool::globalInstance()->waitForDone();
            QTest::qWait(50);
            QVERIFY(!kept);
        } else {
            QTRY_VERIFY(kept);
        }
        if (save == QLatin1String("after"))
            readOne();
        if (save == QLatin1String("none")) {
            ForeignLock lock(path);
            // A read of the file would fail on the lock after its 50 milliseconds, so the answer 3
            // has to be the kept count.
            QCOMPARE(ctx->fetchCount<Book>(unread), 3);
        } else {
            // Three less the one just read. In the "after" row a kept count that outlived the save
            // would still say 3.
            QCOMPARE(ctx->fetchCount<Book>(unread), 2);
        }
    }

    // A library in memory has no file for a worker to read: its counts are
    // made when asked.
    void countsOfALibraryInMemoryAreMadeWhenAsked()
    {
        auto container = ModelContainer::inMemory(testSchema());
        ModelContext *ctx = container->mainContext();
        fill(ctx);
        bool kept = false;
        ctx->countInBackground<Book>({}, [&kept] { kept = true; });
        // Gives a callback time to arrive before the next line checks that none did.
        QTest::qWait(50);
        QVERIFY(!kept);
        QCOMPARE(ctx->fetchCount<Book>(), 4);
    }

    void oneSaveDeletesBeforeItInsertsTheSameUniqueValue()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        auto container = ModelContainer::open(testSchema(), path);
        auto *ctx = container->mainContext();
        fill(ctx);
        Shelf *a = ctx->fetch<Shelf>({Predicate::equals(QStringLiteral("label"), QStringLiteral("A"))}).value(0);
        // Marks the shelf and its books for deletion; their rows stay in the file until the save.
        ctx->deleteObject(a); // and a1..a3 with it
        auto *again = new Shelf(QStringLiteral("A"));
        ctx->insert(again);
        // Both the label "A" and the title "a1" are unique and still stored at this point. If the
        // save inserted before it deleted, the index would refuse them.
        auto *book = new Book(QStringLiteral("a1"), 77);
        ctx->insert(book);
        book->setShelf(again);
        ctx->save();
        container.reset();

        auto reopened = ModelContainer::open(testSchema(), path);
        const auto books = reopened->mainContext()->fetch<Book>({Predicate(), {{QStringLiteral("title"), true}}});
        QCOMPARE(books.size(), 2);
        QCOMPARE(books[0]->title(), QStringLiteral("a1"));
        // The old a1 had 10 pages, so 77 shows that this is the new row.
        QCOMPARE(books[0]->pages(), 77);
        QCOMPARE(books[0]->shelf()->label(), QStringLiteral("A"));
        QCOMPARE(books[0]->shelf()->books().size(), 1);
    }

    // Deletions go out in statements of a bounded number of rows: every row
    // of every statement goes, and nothing beyond them.
    void deletingMoreRowsThanOneStatementTakesDeletesEveryOne()
    {
        QTemporaryDir dir;
        const QString path = filledLibrary(dir);
        {
            auto container = ModelContainer::open(testSchema(), path);
            auto *ctx = container->mainContext();
            QList<Book *> bulk;
            for (int i = 0; i < 1201; ++i) {
                bulk.append(new Book(QStringLiteral("bulk %1").arg(i), i));
                ctx->insert(bulk.last());
            }
            ctx->save();
            // The 1201 new books and the four of fill().
            QCOMPARE(ctx->fetch<Book>().size(), 1205);
            for (Book *book : std::as_const(bulk))
                ctx->deleteObject(book);
            ctx->save();
        }
        auto reopened = ModelContainer::open(testSchema(), path);
        QStringList titles;
        for (Book *book : reopened->mainContext()->fetch<Book>({Predicate(), {{QStringLiteral("title"), true}}}))
            titles.append(book->title());
        // Only the books of fill() remain: no row of the bulk survived and no other was taken with
        // it.
        QCOMPARE(titles, (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3"), QStringLiteral("b1")}));
    }

    void identityMapGivesOneObjectPerRow()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        Book *first = ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0);
        // A different query that also matches b1; a1 is first in row order, so value(0) is the
        // same row as above.
        Book *again = ctx->fetch<Book>({Predicate::in(QStringLiteral("title"), {QStringLiteral("a1"), QStringLiteral("b1")})}).value(0);
        QVERIFY(first);
        // Compares addresses, not contents: two objects for one row could be changed apart from
        // each other.
        QCOMPARE(first, again);
        QCOMPARE(first->shelf(), ctx->fetch<Shelf>({Predicate::equals(QStringLiteral("label"), QStringLiteral("A"))}).value(0));
        QCOMPARE(first->shelf()->books().size(), 3);
        QVERIFY(first->shelf()->books().contains(first));
    }

    void fetchSeesUnsavedChangesWithSortAndWindow()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        // Has no shelf, which the last fetch of this test uses to find it.
        auto *fresh = new Book(QStringLiteral("a0"), 25);
        ctx->insert(fresh);
        ctx->fetch<Book>({titled(QStringLiteral("a3"))}).value(0)->setPages(1); // changed, unsaved
        ctx->deleteObject(ctx->fetch<Book>({titled(QStringLiteral("b1"))}).value(0));

        auto titles = [](const QList<Book *> &books) {
            QStringList out;
            for (Book *b : books)
                out.append(b->title());
            return out;
        };
        // Descending by pages, with the unsaved state counted: a0 has 25, a2 20, a1 10 and a3 now
        // 1, while b1 is gone. The stored rows alone would put a3 first with 30.
        FetchDescriptor byPages{Predicate(), {{QStringLiteral("pages"), false}}};
        QCOMPARE(titles(ctx->fetch<Book>(byPages)), (QStringList{"a0", "a2", "a1", "a3"}));
        // Offset and limit apply after the unsaved changes are merged and sorted: a0 is skipped,
        // then a2 and a1 are taken.
        byPages.fetchOffset = 1;
        byPages.fetchLimit = 2;
        QCOMPARE(titles(ctx->fetch<Book>(byPages)), (QStringList{"a2", "a1"}));
        // The value 1 exists only in memory, so the stored row does not match and the object does.
        // The line after is the reverse: the row still says 30, but a3 must not be found by it.
        QCOMPARE(titles(ctx->fetch<Book>({Predicate::equals(QStringLiteral("pages"), 1)})), QStringList{"a3"});
        QVERIFY(ctx->fetch<Book>({Predicate::equals(QStringLiteral("pages"), 30)}).isEmpty());

        ctx->save();
        QCOMPARE(titles(ctx->fetch<Book>(byPages)), (QStringList{"a2", "a1"}));
        // A null object asks for books without a shelf; of those left, only a0 has none.
        QCOMPARE(titles(ctx->fetch<Book>({Predicate::all({Predicate::relatedTo(QStringLiteral("shelf"), nullptr),
                                                          Predicate::isNull(QStringLiteral("rating"))})})),
                 QStringList{"a0"});
    }

    void deletingCascadesAndKeepsInverseListsInStep()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        Shelf *a = shelfLabelled(ctx, QStringLiteral("A"));
        Shelf *b = shelfLabelled(ctx, QStringLiteral("B"));
        Book *a1 = ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0);
        // Watches the shelf the book leaves, which has to hear of the change although only the
        // book was written to.
        QSignalSpy booksOfA(a, &Shelf::booksChanged);

        // Moving a book updates both lists.
        a1->setShelf(b);
        QCOMPARE(a->books().size(), 2);
        QVERIFY(b->books().contains(a1));
        QCOMPARE(booksOfA.count(), 1);

        ctx->deleteObject(ctx->fetch<Book>({titled(QStringLiteral("a2"))}).value(0));
        // Three books less a1, which moved, and a2, which was deleted; the deletion leaves the
        // list before any save.
        QCOMPARE(a->books().size(), 1);
        ctx->deleteObject(a);
        // Only a3 was still on A, so the cascade takes that one alone.
        QCOMPARE(ctx->fetch<Book>().size(), 2); // a1 (moved) and b1 stay
        ctx->save();
        QCOMPARE(ctx->fetch<Shelf>().size(), 1);
        QCOMPARE(ctx->fetch<Book>().size(), 2);
        // Takes a1 as well as b1, because the cascade follows the shelf a book is on now.
        ctx->deleteObject(b);
        ctx->save();
        QVERIFY(ctx->fetch<Book>().isEmpty());
    }

    // A shelf whose books were never read takes them with it without reading
    // them: they leave fetches and counts at once, come back when the change
    // is undone, and are gone from the file after the save. A book moved
    // away first stays; one in memory goes like any object.
    void deletingAnUnreadCascadeDropsItsRowsSetWise()
    {
        ReopenedLibrary library;
        // These names refer to the members of library and are no copies, so resetting container
        // below closes the library itself.
        auto &[dir, path, container, ctx, a, b] = library;
        Book *a1 = ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0);
        Book *a2 = ctx->fetch<Book>({titled(QStringLiteral("a2"))}).value(0);
        a1->setShelf(b); // a3 is never read

        // The move of a1 came before the group, so discarding the group keeps it, while the
        // rollback further down undoes it.
        ctx->beginChangeGroup();
        ctx->deleteObject(a);
        // This book is an object in memory, so it is marked itself, unlike a3, which exists only
        // as a row.
        QCOMPARE(a2->state(), PersistentModel::State::Deleted);
        QCOMPARE(titlesOf(ctx->fetch<Book>()), (QStringList{"a1", "b1"}));
        QCOMPARE(ctx->fetchCount<Book>(), 2);
        QCOMPARE(ctx->fetchCount<Book>({Predicate::all({onShelf(a)})}), 0);
        QVERIFY(a->books().isEmpty());
        ctx->discardChangeGroup();
        // The deletion is undone and a3 is back, but a1 stays on B, hence two books here and four
        // in all.
        QCOMPARE(titlesOf(ctx->fetch<Book>({Predicate::all({onShelf(a)})})), (QStringList{"a2", "a3"}));
        QCOMPARE(ctx->fetchCount<Book>(), 4);

        ctx->deleteObject(a);
        ctx->rollback();
        // The rollback returns to the last save, so the move is undone as well and A has its three
        // books again.
        QCOMPARE(ctx->fetchCount<Book>({Predicate::all({onShelf(a)})}), 3);

        // Repeated because the rollback undid the first move.
        a1->setShelf(b);
        ctx->deleteObject(a);
        ctx->save();
        QCOMPARE(titlesOf(ctx->fetch<Book>()), (QStringList{"a1", "b1"}));
        // Closed first on purpose: assigning directly would open the new container while the old
        // one still held the file.
        container.reset();
        container = ModelContainer::open(testSchema(), path);
        QCOMPARE(titlesOf(container->mainContext()->fetch<Book>()), (QStringList{"a1", "b1"}));
        QCOMPARE(container->mainContext()->fetch<Shelf>().size(), 1);
    }

    // Related objects whose list is in memory are fetched from that list:
    // in row order with sort and window applied, as the stored rows with the
    // unsaved changes would give them. A fetch of every row gives the objects
    // in memory their lists.
    void fetchOfARelatedListInMemoryMatchesTheStore()
    {
        ReopenedLibrary library;
        auto &[dir, path, container, ctx, a, b] = library;
        // Reads every book, which also gives the shelves in memory their lists.
        const QList<Book *> all = ctx->fetch<Book>();
        QCOMPARE(titlesOf(a->books()), (QStringList{"a1", "a2", "a3"}));
        QCOMPARE(titlesOf(b->books()), QStringList{"b1"});

        all[0]->setShelf(b); // a1 joins b after b1 in b's list, before it in row order
        auto *fresh = new Book(QStringLiteral("a4"), 15);
        ctx->insert(fresh);
        fresh->setShelf(a);
        // This is a2, so A is left with a3 and the new a4.
        ctx->deleteObject(all[1]);
        // In b's own list a1 comes last, as it joined last; the fetch has to put it back into row
        // order.
        QCOMPARE(titlesOf(ctx->fetch<Book>({onShelf(b)})), (QStringList{"a1", "b1"}));
        FetchDescriptor byPages{onShelf(a), {{QStringLiteral("pages"), false}}};
        // Descending: a3 has 30 pages and a4 has 15. With the offset of 1 below, only a4 remains.
        QCOMPARE(titlesOf(ctx->fetch<Book>(byPages)), (QStringList{"a3", "a4"}));
        byPages.fetchOffset = 1;
        QCOMPARE(titlesOf(ctx->fetch<Book>(byPages)), QStringList{"a4"});
        ctx->save();
        QCOMPARE(titlesOf(ctx->fetch<Book>({onShelf(a)})), (QStringList{"a3", "a4"}));
        QCOMPARE(ctx->fetchCount<Book>({onShelf(b)}), 2);
        container.reset();
        // The same result from the file shows that the answers made from memory matched what the
        // save wrote.
        container = ModelContainer::open(testSchema(), path);
        Shelf *reopened = shelfLabelled(container->mainContext(), QStringLiteral("A"));
        QCOMPARE(titlesOf(container->mainContext()->fetch<Book>({onShelf(reopened)})), (QStringList{"a3", "a4"}));
    }

    // Every book read before its shelf: the shelf's list and a fetch of its
    // books are made from the objects in memory, and stay those of the store
    // through unsaved changes and rows saved without objects.
    void relatedFetchAfterEveryRowWasReadMatchesTheStore()
    {
        QTemporaryDir dir;
        const QString path = filledLibrary(dir);
        auto container = ModelContainer::open(testSchema(), path);
        ModelContext *ctx = container->mainContext();
        // The shelves are not in memory yet, so their lists have to be put together from these
        // books later.
        const QList<Book *> all = ctx->fetch<Book>();
        Shelf *a = shelfLabelled(ctx, QStringLiteral("A"));
        Shelf *b = shelfLabelled(ctx, QStringLiteral("B"));
        QCOMPARE(titlesOf(ctx->fetch<Book>({onShelf(a)})), (QStringList{"a1", "a2", "a3"}));
        QCOMPARE(titlesOf(b->books()), QStringList{"b1"});
        QCOMPARE(ctx->fetch<Book>({onShelf(a)}).value(0), all.value(0)); // the same objects

        all[0]->setShelf(b);
        QCOMPARE(titlesOf(ctx->fetch<Book>({onShelf(b)})), (QStringList{"a1", "b1"}));
        ctx->save();
        QCOMPARE(titlesOf(a->books()), (QStringList{"a2", "a3"}));

        // A row saved without an object, on a shelf whose list was never
        // read: the list comes from the store, with the row.
        container.reset();
        container = ModelContainer::open(testSchema(), path);
        ctx = container->mainContext();
        // Reads every book again without touching any shelf's list, so b's list could be built
        // from memory alone. The row saved next has no object and would be missing from such a
        // list.
        ctx->fetch<Book>();
        Shelf *reopenedB = shelfLabelled(ctx, QStringLiteral("B"));
        const EntityDescription &entity = Book::entityDescription();
        // NewRows takes the entity, the number of rows and a function that fills in the values of
        // each row by its index; no Book is created for it.
        ctx->save(NewRows{&entity, 1, [&](qsizetype, RowValues &row) {
                              row.setText(entity.attributeIndex(u"title"), QStringLiteral("n1"));
                              row.setValue(entity.attributeIndex(u"pages"), QVariant::fromValue(qint64(5)));
                              row.setValue(entity.attributeIndex(u"rating"), QVariant());
                              row.setTimestamp(entity.attributeIndex(u"readAt"), Timestamp{1'700'000'000'000'000});
                              row.setValue(entity.attributeIndex(u"lent"), false);
                              row.setToOne(entity.toOneIndex(u"shelf"), reopenedB);
                          }});
        // The new row is in the result, so the fetch did not rely on the objects read before the
        // save.
        QCOMPARE(titlesOf(ctx->fetch<Book>({onShelf(reopenedB)})), (QStringList{"a1", "b1", "n1"}));
        QCOMPARE(titlesOf(reopenedB->books()), (QStringList{"a1", "b1", "n1"}));
        // A shelf saved after every book was read holds none.
        ctx->fetch<Book>();
        auto *c = new Shelf(QStringLiteral("C"));
        ctx->insert(c);
        ctx->save();
        QCOMPARE(ctx->fetch<Book>({onShelf(c)}).size(), 0);
    }

    void newRowsOfASaveAreStoredAfterItsObjectsOrNotAtAll()
    {
        ReopenedLibrary library;
        auto &[dir, path, container, ctx, a, b] = library;
        const EntityDescription &entity = Book::entityDescription();
        // Reads A's list so that it is already in memory when the new rows join it.
        QCOMPARE(titlesOf(a->books()), (QStringList{"a1", "a2", "a3"})); // a list in memory
        auto *object = new Book(QStringLiteral("c1"), 7);
        ctx->insert(object);
        object->setShelf(a);
        // Rows given as their values; the second reads a date to the microsecond.
        auto rows = [&](const QStringList &titles) {
            // The titles are captured by copy because they are a parameter of the outer function
            // and would be gone when the save calls this one. The entity and the shelves outlive
            // the save, so references do for them.
            return NewRows{&entity, titles.size(), [&, titles](qsizetype i, RowValues &row) {
                               row.setText(entity.attributeIndex(u"title"), titles[i]);
                               row.setValue(entity.attributeIndex(u"pages"), QVariant::fromValue(qint64(100 + i)));
                               row.setValue(entity.attributeIndex(u"rating"), i == 0 ? QVariant() : QVariant(2.5));
                               // The second row is 1,001 microseconds after the first, that is one
                               // millisecond and a fraction, which the end of this test looks for.
                               row.setTimestamp(entity.attributeIndex(u"readAt"), Timestamp{1'700'000'000'000'000 + i * 1'001});
                               row.setValue(entity.attributeIndex(u"lent"), i == 1);
                               // The first row goes to shelf A and the rest to B, so one save has
                               // to update two lists.
                               row.setToOne(entity.toOneIndex(u"shelf"), i == 0 ? a : b);
                           }};
        };

        // A row that breaks a unique field fails the save: no row is written,
        // the object stays unsaved.
        QVERIFY_THROWS_EXCEPTION(PlatformError, ctx->save(rows({QStringLiteral("n1"), QStringLiteral("a2")})));
        QCOMPARE(object->state(), PersistentModel::State::Inserted);
        // These titles are free, so only the switch can make this save fail; the object and the
        // rows are kept back together.
        ctx->failNextSaveForTesting();
        QVERIFY_THROWS_EXCEPTION(PlatformError, ctx->save(rows({QStringLiteral("n1"), QStringLiteral("n2")})));
        QVERIFY(ctx->fetch<Book>({titled(QStringLiteral("n1"))}).isEmpty());

        // The spies are made after the failed saves, so they count the signals of the successful
        // one alone.
        QSignalSpy booksOfA(a, &Shelf::booksChanged);
        QSignalSpy booksOfB(b, &Shelf::booksChanged);
        QSignalSpy saved(ctx, &ModelContext::didSave);
        ctx->save(rows({QStringLiteral("n1"), QStringLiteral("n2")}));
        QVERIFY(!ctx->hasChanges());
        QCOMPARE(object->state(), PersistentModel::State::Persisted);
        // One signal from the save for each shelf that gained a row; the book c1 was put on A
        // before the spy existed.
        QCOMPARE(booksOfA.count(), 1);
        QCOMPARE(booksOfB.count(), 1);
        QCOMPARE(saved.count(), 1);
        // The signal carries the names of the entities that the save touched.
        QVERIFY(saved.first().first().value<QSet<QString>>().contains(QStringLiteral("Book")));
        // Lists in memory that the rows joined read them; rows come after the
        // objects of the same save.
        QCOMPARE(titlesOf(a->books()), (QStringList{"a1", "a2", "a3", "c1", "n1"}));
        QCOMPARE(titlesOf(b->books()), (QStringList{"b1", "n2"}));
        QCOMPARE(titlesOf(ctx->fetch<Book>()), (QStringList{"a1", "a2", "a3", "b1", "c1", "n1", "n2"}));
        Book *n1 = ctx->fetch<Book>({titled(QStringLiteral("n1"))}).value(0);
        QCOMPARE(n1->shelf(), a);
        QCOMPARE(n1->rating(), std::nullopt);

        container.reset();
        container = ModelContainer::open(testSchema(), path);
        Book *n2 = container->mainContext()->fetch<Book>({titled(QStringLiteral("n2"))}).value(0);
        QVERIFY(n2);
        // The second row has index 1, so its pages are 100 + 1.
        QCOMPARE(n2->pages(), 101);
        QCOMPARE(n2->rating(), 2.5);
        QCOMPARE(n2->lent(), true);
        QCOMPARE(n2->cover(), std::nullopt);
        QCOMPARE(n2->shelf()->label(), QStringLiteral("B"));
        // The fraction below the millisecond is kept, as for an object's date.
        auto stored = Database::open(path, false);
        auto readAt = stored->prepare(QStringLiteral("SELECT readAt FROM Book WHERE title = 'n2'"));
        QVERIFY(readAt->step());
        QVERIFY(readAt->columnIsReal(0));
        // Dates are stored in milliseconds: 1,700,000,000,000,000 microseconds plus 1,001 gives
        // 1,700,000,000,001.001.
        QCOMPARE(readAt->columnDouble(0), 1'700'000'000'001.001);
    }

    void failedSaveKeepsChangesAndRollbackDiscardsThem()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        auto container = ModelContainer::open(testSchema(), path);
        auto *ctx = container->mainContext();
        fill(ctx);
        Book *a1 = ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0);
        Shelf *a = a1->shelf();
        // The changes that follow cover each kind a save handles: a field, a cover outside the
        // row, a new object with a relationship, and a deletion.
        a1->setPages(99);
        a1->setCover(QByteArray("new"));
        auto *added = new Book(QStringLiteral("c1"), 1);
        ctx->insert(added);
        added->setShelf(a);
        ctx->deleteObject(ctx->fetch<Book>({titled(QStringLiteral("b1"))}).value(0));

        ctx->failNextSaveForTesting();
        QVERIFY_THROWS_EXCEPTION(PlatformError, ctx->save());
        QVERIFY(ctx->hasChanges());
        QCOMPARE(a1->pages(), 99);
        // Four stored books, plus c1, less b1: the fetch still counts the changes that were not
        // saved.
        QCOMPARE(ctx->fetch<Book>().size(), 4);
        {
            // Another library in the same folder opens as usual while this one has unsaved
            // changes.
            auto other = ModelContainer::open(testSchema(), path + QStringLiteral(".copy"));
            Q_UNUSED(other);
        }

        // Made after the edits, so the single signal counted below comes from the rollback; a view
        // showing the old value would not refresh without it.
        QSignalSpy pages(a1, &Book::pagesChanged);
        QSignalSpy rolledBack(ctx, &ModelContext::didRollback);
        ctx->rollback();
        QVERIFY(!ctx->hasChanges());
        QCOMPARE(pages.count(), 1);
        QCOMPARE(rolledBack.count(), 1);
        QCOMPARE(a1->pages(), 10);
        QCOMPARE(a1->cover(), std::nullopt);
        QCOMPARE(a->books().size(), 3);
        QVERIFY(!a->books().contains(added));
        // The object was never stored, so the rollback leaves it outside the context and off the
        // shelf's list.
        QCOMPARE(added->state(), PersistentModel::State::Detached);
        QCOMPARE(ctx->fetch<Book>().size(), 4);
        QVERIFY(ctx->fetch<Book>({titled(QStringLiteral("c1"))}).isEmpty());

        ctx->save(); // nothing left to write
        container.reset();
        auto reopened = ModelContainer::open(testSchema(), path);
        QCOMPARE(reopened->mainContext()->fetch<Book>().size(), 4);
        // The 10 of fill(), not 99: the save after the rollback had nothing of the old changes
        // left.
        QCOMPARE(reopened->mainContext()->fetch<Book>({titled(QStringLiteral("a1"))}).value(0)->pages(), 10);
    }

    void changeGroupUndoesOnlyItsOwnChanges()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        Shelf *a = ctx->fetch<Shelf>({Predicate::equals(QStringLiteral("label"), QStringLiteral("A"))}).value(0);
        Book *b1 = ctx->fetch<Book>({titled(QStringLiteral("b1"))}).value(0);
        // From 5 to 7. The group then makes it 8, so 7 at the end shows that only the group was
        // undone.
        b1->setPages(7); // before the group: stays

        ctx->beginChangeGroup();
        b1->setPages(8);
        b1->setShelf(a);
        // The book b1 moved to A just before, so this cascade finds nothing on B.
        ctx->deleteObject(ctx->fetch<Shelf>({Predicate::equals(QStringLiteral("label"), QStringLiteral("B"))}).value(0));
        auto *added = new Book(QStringLiteral("new"), 1);
        ctx->insert(added);
        added->setShelf(a);
        ctx->deleteObject(a); // cascades over a1..a3, b1 and the new book
        QCOMPARE(ctx->fetch<Book>().size(), 0);
        ctx->discardChangeGroup();

        QCOMPARE(ctx->fetch<Shelf>().size(), 2);
        QCOMPARE(ctx->fetch<Book>().size(), 4);
        QCOMPARE(b1->pages(), 7);
        // The move to A and the deletion of B are both undone, so the book is on its old shelf,
        // which exists again.
        QCOMPARE(b1->shelf()->label(), QStringLiteral("B"));
        QCOMPARE(a->books().size(), 3);
        QCOMPARE(added->state(), PersistentModel::State::Detached);
        // The change from before the group is still waiting to be saved.
        QVERIFY(ctx->hasChanges());
        ctx->save();
        // There is nothing left to undo after the save, so the 7 has to survive this rollback.
        ctx->rollback();
        QCOMPARE(ctx->fetch<Book>({Predicate::equals(QStringLiteral("pages"), 7)}).value(0), b1);
    }

    void uniqueFieldsRefuseDuplicatesAtSave()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        // Inserting does not check for duplicates; the clash shows only when the save runs.
        ctx->insert(new Book(QStringLiteral("a1"), 1));
        try {
            ctx->save();
            QFAIL("saved a duplicate title");
        } catch (const PlatformError &error) {
            QCOMPARE(error.code(), int(storeSaveFailed));
        }
        // Drops the refused book, which would otherwise stay pending and be part of the next save
        // again.
        ctx->rollback();
        QCOMPARE(ctx->fetch<Book>({titled(QStringLiteral("a1"))}).size(), 1);
    }

    void everyWriteNotifiesAndSavesSignalLiveQueries()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        Book *a1 = ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0);
        QSignalSpy title(a1, &Book::titleChanged);
        // Writing the same value still notifies: writeField does not compare old and new.
        a1->setTitle(a1->title());
        QCOMPARE(title.count(), 1);

        LiveQuery lent(ctx, Book::entityDescription(), {Predicate::equals(QStringLiteral("lent"), true)});
        QSignalSpy changed(&lent, &LiveQuery::resultsChanged);
        QVERIFY(lent.results().isEmpty());
        a1->setLent(true);
        // The query follows saves, not single writes, so the new value alone changes nothing.
        QCOMPARE(changed.count(), 0); // not before the save
        ctx->save();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(lent.resultsAs<Book>(), QList<Book *>{a1});
        a1->setPages(3);
        ctx->save(); // saved, but the result is the same
        // The save touched the same entity, but the query still finds exactly a1, so it stays
        // silent.
        QCOMPARE(changed.count(), 1);
    }

    void failingFetchFailsTheFetch_data()
    {
        QTest::addColumn<bool>("realLock");
        QTest::newRow("test switch") << false;
        QTest::newRow("file locked by another connection") << true;
    }
    void failingFetchFailsTheFetch()
    {
        QFETCH(bool, realLock);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        auto container = ModelContainer::open(testSchema(), path, nullptr, shortBusyTimeout);
        auto *ctx = container->mainContext();
        fill(ctx);
        // Optional, so that the lock is taken in one row only and can be released before the end
        // of the test.
        std::optional<ForeignLock> lock;
        if (realLock)
            lock.emplace(path);
        else
            ctx->setFetchHookForTesting([](const EntityDescription &e, const FetchDescriptor &) {
                // The hook sees every fetch, so it throws for Book alone.
                if (e.name == QLatin1String("Book"))
                    throw PlatformError(PlatformError::storeDomain, storeQueryFailed, QStringLiteral("disk gone"));
            });
        const FetchDescriptor byTitle{Predicate(), {{QStringLiteral("title"), true}}};
        try {
            ctx->fetch<Book>(byTitle);
            QFAIL("a failing fetch returned rows");
        } catch (const PlatformError &error) {
            QCOMPARE(error.domain(), PlatformError::storeDomain);
            // The switch and the real lock report the same code, so callers need not tell them
            // apart.
            QCOMPARE(error.code(), int(storeQueryFailed));
        }
        QVERIFY(!ctx->hasChanges());

        // Once the failure is gone the same fetch (and its kept statement)
        // works again.
        lock.reset();
        // An empty hook removes the switch; in the row with the real lock there was none to
        // remove.
        ctx->setFetchHookForTesting({});
        QCOMPARE(ctx->fetch<Book>(byTitle).size(), 4);
        QCOMPARE(ctx->fetch<Book>(byTitle).value(0)->title(), QStringLiteral("a1"));
    }

    // Failures of SQLite itself, next to the test switch of
    // failedSaveKeepsChangesAndRollbackDiscardsThem.
    void failedSaveOfSqliteKeepsEveryChange_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("file locked by another connection") << "locked";
        QTest::newRow("disk full (file-size limit)") << "full";
        QTest::newRow("folder made read-only") << "read-only";
    }
    void failedSaveOfSqliteKeepsEveryChange()
    {
        QFETCH(QString, failure);
        if (failure == QLatin1String("read-only") && !permissionsBindUs())
            QSKIP("running as root: permissions do not hold");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        auto container = ModelContainer::open(testSchema(), path, nullptr, shortBusyTimeout);
        auto *ctx = container->mainContext();
        fill(ctx);
        // The library as fill() saved it, to compare with after the failure.
        const QByteArray saved = digest(path);
        ctx->fetch<Book>({titled(QStringLiteral("a1"))}).value(0)->setPages(99);
        ctx->deleteObject(ctx->fetch<Book>({titled(QStringLiteral("b1"))}).value(0));
        for (int i = 0; i < 200; ++i) // the file must grow
            ctx->insert(new Book(QStringLiteral("new book %1 ").arg(i).repeated(20), i));

        std::optional<ForeignLock> lock;
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // The original limit is kept apart, because the copy is lowered and the limit holds for
        // the whole process.
        const rlimit unlimited = limit;
        // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored,
        // it lets the write fail with an error that SQLite can report.
        auto *previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (failure == QLatin1String("locked")) {
            lock.emplace(path);
        } else if (failure == QLatin1String("full")) {
            // Only the soft limit is lowered, to the present size of the file, so any write that
            // makes it grow fails. The hard limit stays, so the old value can be restored.
            limit.rlim_cur = rlim_t(QFileInfo(path).size());
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        } else {
            // The file itself stays writable, but SQLite can no longer create its journal beside
            // it.
            QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        bool failed = false;
        try {
            ctx->save();
        } catch (const PlatformError &error) {
            failed = true;
            QCOMPARE(error.code(), int(storeSaveFailed));
            // Only the lock has a message of its own that tells the user what to do about it.
            if (lock)
                QVERIFY2(error.description().contains(QLatin1String("in use by another program")), qPrintable(error.description()));
        }
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        // Everything is put back before the first check, since a failing check returns at once and
        // would leave the limit on for later tests.
        std::signal(SIGXFSZ, previousHandler);
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        lock.reset();
        QVERIFY(failed);

        // Nothing reached the file, and every change waits for the next save.
        QCOMPARE(digest(path), saved);
        QVERIFY(ctx->hasChanges());
        // Four books, less b1, plus 200 new ones.
        QCOMPARE(ctx->fetch<Book>().size(), 203);
        // The same context saves what it kept; no change has to be made again.
        ctx->save();
        container.reset();
        auto reopened = ModelContainer::open(testSchema(), path);
        QCOMPARE(reopened->mainContext()->fetch<Book>().size(), 203);
        QCOMPARE(reopened->mainContext()->fetch<Book>({titled(QStringLiteral("a1"))}).value(0)->pages(), 99);
    }

    void parametersNeverBecomeSql()
    {
        auto container = ModelContainer::inMemory(testSchema());
        auto *ctx = container->mainContext();
        fill(ctx);
        // Pasted into a query between quotes, this would end the text early and add a condition
        // that holds for every row, so the fetch would return all books.
        const QString hostile = QStringLiteral("x' OR '1'='1"); // an identity from a file
        QVERIFY(ctx->fetch<Book>({titled(hostile)}).isEmpty());
        // A list binds each of its values too; a table dropped here would make the fetches below
        // fail.
        QVERIFY(ctx->fetch<Book>({Predicate::in(QStringLiteral("title"), {hostile, QStringLiteral("\"); DROP TABLE Book; --")})}).isEmpty());
        ctx->insert(new Book(hostile, 1));
        ctx->save();
        // The same text is stored and found as an ordinary title, quotes and all.
        QCOMPARE(ctx->fetch<Book>({titled(hostile)}).size(), 1);
        // The four of fill() and the new one, so the table is whole.
        QCOMPARE(ctx->fetch<Book>().size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
