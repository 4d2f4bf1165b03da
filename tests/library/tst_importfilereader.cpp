/*
 * Runs the import file reader against real files, folders, a device and a pipe, and checks that a
 * read gives back the exact bytes or throws the right kind of error. A counting access scope goes
 * into the reader, so the tests can demand one stop for a granted start and none for a refused
 * one. The later tests check how permission errors are told apart, mostly by feeding hand-built
 * error chains to the check. Slots with a _data partner run once for each of its rows.
 */
#include "library/import/ImportFileReader.h"
#include "library/import/PromoCSVParser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace kippet;

// QTest keeps column values in QVariant, so the error column of tellsPermissionErrors needs this.
// The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(kippet::PlatformError)

namespace {

// Counts the calls a read makes on its access scope. A test keeps its own shared pointer next to
// the reader's, so the counts can still be checked after read() has returned or thrown.
class CountingScope : public KippetImportSecurityScope {
public:
    bool startAccessing(const QUrl &) override
    {
        // Counted before the hook and the answer, so a refused start, or one during which the read
        // is cancelled, counts as well.
        ++starts;
        if (onStart)
            onStart();
        return grant;
    }
    void stopAccessing(const QUrl &) override { ++stops; }

    int starts = 0;
    int stops = 0;
    bool grant = true;
    // Runs inside startAccessing, before the answer is given. It lets a test act at the moment
    // when access is being granted; left empty, it is skipped.
    std::function<void()> onStart;
};

// WriteOnly truncates, so a second call with the same name puts the file back to exactly these
// bytes. The QFile closes when the function returns, so the bytes are written out before a caller
// uses the URL. A short write ends the program, as later checks would mean nothing.
QUrl writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file");
    return QUrl::fromLocalFile(path);
}

// Takes the levels from the outermost error inwards and builds them from the back, so that each
// new error wraps the one made before. For {{file, 256}, {posix, EACCES}} the posix error is made
// first and then placed under the file error. The list must not be empty, as the result is
// dereferenced unchecked.
PlatformError chain(const QList<std::pair<QString, int>> &levels)
{
    std::optional<PlatformError> error;
    for (auto it = levels.crbegin(); it != levels.crend(); ++it)
        error = PlatformError(it->first, it->second, QStringLiteral("level"), error);
    return *error;
}

// A named pipe, made once for the test program and left in its temporary
// folder; no one writes to it.
QString pipePath()
{
    // Static, so the folder outlives the data function that puts the path in a row and is removed
    // when the program ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("codes.csv"));
        ::mkfifo(QFile::encodeName(p).constData(), 0600);
        return p;
    }();
    return path;
}

} // namespace

class TestImportFileReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsWithinTheLimit_data()
    {
        QTest::addColumn<qsizetype>("fileSize");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("tooLarge");
        // The limit is inclusive: 4'194'304 bytes pass under a limit of 4'194'304, and 4'194'305
        // are refused. An empty file is a valid read that gives empty bytes.
        QTest::newRow("empty file") << qsizetype(0) << qint64(4'194'304) << false;
        QTest::newRow("exactly the limit") << qsizetype(4'194'304) << qint64(4'194'304) << false;
        QTest::newRow("one byte over") << qsizetype(4'194'305) << qint64(4'194'304) << true;
        // 196'615 bytes: three blocks of 65'536 and a rest of 7, so a reader that loses a last
        // short block fails here.
        QTest::newRow("several chunks and a rest") << qsizetype(3 * 65'536 + 7) << qint64(4'194'304) << false;
        QTest::newRow("zero limit") << qsizetype(1) << qint64(0) << true;
    }
    void readsWithinTheLimit()
    {
        QFETCH(qsizetype, fileSize);
        QFETCH(qint64, limit);
        QFETCH(bool, tooLarge);
        QTemporaryDir dir;
        QByteArray bytes(fileSize, Qt::Uninitialized);
        // The letters repeat every 26 bytes and 65'536 leaves 16 over, so blocks of that size
        // start at a, q, g and so on. Blocks put together in the wrong order would therefore
        // differ from the original.
        for (qsizetype i = 0; i < fileSize; ++i)
            bytes[i] = char('a' + i % 26);
        const QUrl url = writeFile(dir, QStringLiteral("codes.csv"), bytes);
        auto scope = std::make_shared<CountingScope>();
        KippetImportFileReader reader(scope);
        if (tooLarge) {
            try {
                reader.read(url, limit);
                QFAIL("read a file above the limit");
            } catch (const PromoCSVError &e) {
                QCOMPARE(e.code(), PromoCSVError::tooLarge);
            }
        } else {
            QCOMPARE(reader.read(url, limit), bytes);
        }
        // Holds for both outcomes: a read that throws tooLarge must end its access just like one
        // that succeeds.
        QCOMPARE(scope->starts, 1);
        QCOMPARE(scope->stops, 1);
    }

    void stopsWhenTheFileIsLongerThanItsSize()
    {
        // Files under /proc report the size 0 but have content, like a file
        // that grows while it is read.
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/proc/self/maps"));
        if (!QFile::exists(url.toLocalFile()))
            QSKIP("no /proc");
        KippetImportFileReader reader;
        // The content has to be longer than 16 bytes for the next check to mean something. There
        // the reported size 0 is under the limit of 16, so only counting the bytes really read can
        // refuse the file.
        QVERIFY(reader.read(url, 4'194'304).size() > 16);
        QVERIFY_THROWS_EXCEPTION(PromoCSVError, reader.read(url, 16));
    }

    // A file that is still being written (a download in progress) is
    // refused, not imported in part. The writer appends all through the
    // read; a read that saw no change at all is tried again.
    void refusesAFileThatGrowsWhileItIsRead()
    {
        QTemporaryDir dir;
        const QByteArray start(2 * 1024 * 1024, 'a');
        const QUrl url = writeFile(dir, QStringLiteral("download.csv"), start);
        KippetImportFileReader reader;
        bool refused = false;
        for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
            std::atomic<bool> stop{false};
            std::atomic<int> appended{0};
            std::thread writer([&] {
                QFile file(url.toLocalFile());
                if (!file.open(QIODevice::Append))
                    return;
                // Growth ends at about 3 MiB, below the limit of 4'194'304 bytes, so a refusal
                // cannot come from the size limit.
                while (!stop && file.size() < 3 * 1024 * 1024) {
                    file.write("CODE\n");
                    // Without the flush the five bytes could stay in this QFile's buffer, where
                    // the reader would not see the file grow.
                    file.flush();
                    ++appended;
                }
            });
            // Waits until the writer is really appending; otherwise the read could be over before
            // the thread has started.
            while (appended < 2)
                std::this_thread::yield();
            try {
                const QByteArray bytes = reader.read(url, 4'194'304);
                // Lines appended before the read began may rightly be part of the result, so only
                // the first 2 MiB are compared.
                QVERIFY(bytes.startsWith(start));
            } catch (const PlatformError &e) {
                QVERIFY(e.is(PlatformError::fileDomain, PlatformError::fileReadUnknown));
                QCOMPARE(e.description(), QStringLiteral("The file “download.csv” changed while it was read."));
                refused = true;
            }
            // The writer has to be finished before the file is written anew, or it could append to
            // the fresh content.
            stop = true;
            writer.join();
            writeFile(dir, QStringLiteral("download.csv"), start);
        }
        QVERIFY(refused);
        // Left alone, the same file reads whole.
        QCOMPARE(reader.read(url, 4'194'304), start);
    }

    void refusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("starts");
        // The 0 demands that the scheme is checked before access is started. The local paths below
        // are looked at only after one start, which must be matched by one stop.
        QTest::newRow("https url, before any access") << QUrl(QStringLiteral("https://example.com/codes.csv")) << 0;
        QTest::newRow("folder") << QUrl::fromLocalFile(QDir::tempPath()) << 1;
        QTest::newRow("device") << QUrl::fromLocalFile(QStringLiteral("/dev/null")) << 1;
        // Opening a pipe for reading normally waits for a writer. None comes here, so the reader
        // must refuse the pipe without such a wait.
        QTest::newRow("pipe") << QUrl::fromLocalFile(pipePath()) << 1;
    }
    void refusesWhatIsNotAFile()
    {
        QFETCH(QUrl, url);
        QFETCH(int, starts);
        auto scope = std::make_shared<CountingScope>();
        KippetImportFileReader reader(scope);
        try {
            reader.read(url, 100);
            QFAIL("read");
        } catch (const KippetImportFileAccessError &e) {
            QCOMPARE(e.code(), KippetImportFileAccessError::notAFile);
            QCOMPARE(e.description(), QStringLiteral("Choose a CSV, text file, or ZIP from App Store Connect."));
        }
        QCOMPARE(scope->starts, starts);
        QCOMPARE(scope->stops, starts);
    }

    void reportsFileErrors()
    {
        QTemporaryDir dir;
        KippetImportFileReader reader;
        try {
            reader.read(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.csv"))), 100);
            QFAIL("read a missing file");
        } catch (const PlatformError &e) {
            QVERIFY(e.is(PlatformError::fileDomain, PlatformError::fileReadNoSuchFile));
            // The system's errno stays reachable under the general file error. ENOENT there must
            // not pass for a lack of permission.
            QVERIFY(e.underlying() && e.underlying()->is(PlatformError::posixDomain, ENOENT));
            QVERIFY(!isPermissionError(e));
        }

        // Root is not held back by permission bits, so the locked file below would simply be read.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QUrl url = writeFile(dir, QStringLiteral("locked.csv"), "A\n");
        QVERIFY(QFile::setPermissions(url.toLocalFile(), QFileDevice::WriteOwner));
        try {
            reader.read(url, 100);
            QFAIL("read a file without permission");
        } catch (...) {
            // Any exception is caught, and the exception_ptr overload has to find the type and the
            // cause by itself.
            QVERIFY(isPermissionError(std::current_exception()));
        }
    }

    // One scope serves all three parts, so its counts run on: starts go 0, 1, 2 and stops 0, 1, 1.
    void cancelsBetweenSteps()
    {
        QTemporaryDir dir;
        const QUrl url = writeFile(dir, QStringLiteral("codes.csv"), "A\n");

        CancellationSource cancelled;
        cancelled.cancel();
        auto scope = std::make_shared<CountingScope>();
        QVERIFY_THROWS_EXCEPTION(CancelledError, KippetImportFileReader(scope).read(url, 100, cancelled.token()));
        QCOMPARE(scope->starts, 0);

        // Cancelled while access was being granted: access is still stopped.
        CancellationSource source;
        // The token is still clear when the read begins and is set while startAccessing runs. The
        // scope then answers true, so a stop is owed although no byte may be returned.
        scope->onStart = [&] { source.cancel(); };
        QVERIFY_THROWS_EXCEPTION(CancelledError, KippetImportFileReader(scope).read(url, 100, source.token()));
        QCOMPARE(scope->starts, 1);
        QCOMPARE(scope->stops, 1);

        // A refused grant is no error, and nothing is stopped.
        scope->onStart = nullptr;
        scope->grant = false;
        QCOMPARE(KippetImportFileReader(scope).read(url, 100), QByteArray("A\n"));
        QCOMPARE(scope->starts, 2);
        QCOMPARE(scope->stops, 1);
    }

    void tellsPermissionErrors_data()
    {
        QTest::addColumn<PlatformError>("error");
        QTest::addColumn<bool>("permission");
        const QString file = PlatformError::fileDomain;
        const QString posix = PlatformError::posixDomain;
        const QString url = PlatformError::urlDomain;
        QTest::newRow("no read permission") << chain({{file, PlatformError::fileReadNoPermission}}) << true;
        QTest::newRow("no such file") << chain({{file, PlatformError::fileReadNoSuchFile}}) << false;
        QTest::newRow("EPERM") << chain({{posix, EPERM}}) << true;
        QTest::newRow("url no permission") << chain({{url, PlatformError::urlNoPermissionsToReadFile}}) << true;
        // The number of EACCES counts only in the posix domain; the same number under the url
        // domain means something else.
        QTest::newRow("code of another domain") << chain({{url, EACCES}}) << false;
        QTest::newRow("EACCES third underneath")
            << chain({{file, 256}, {url, -1}, {file, 260}, {posix, EACCES}}) << true;
        // The fourth error below the outermost is the last one looked at. With four {file, 256}
        // levels above it EACCES is found; with five, as in the next row, it is not.
        QTest::newRow("EACCES fourth underneath")
            << chain({{file, 256}, {file, 256}, {file, 256}, {file, 256}, {posix, EACCES}}) << true;
        QTest::newRow("EACCES fifth underneath")
            << chain({{file, 256}, {file, 256}, {file, 256}, {file, 256}, {file, 256}, {posix, EACCES}}) << false;
        QTest::newRow("EACCES sixth underneath")
            << chain({{file, 256}, {file, 256}, {file, 256}, {file, 256}, {file, 256}, {file, 256}, {posix, EACCES}})
            << false;
    }
    void tellsPermissionErrors()
    {
        QFETCH(PlatformError, error);
        QFETCH(bool, permission);
        QCOMPARE(isPermissionError(error), permission);
        QCOMPARE(isPermissionError(std::make_exception_ptr(error)), permission);
    }

    void otherErrorsAreNoPermissionErrors()
    {
        QVERIFY(!isPermissionError(std::make_exception_ptr(PromoCSVError(PromoCSVError::tooLarge))));
        // A null exception_ptr has nothing to rethrow and must simply give false.
        QVERIFY(!isPermissionError(std::exception_ptr()));
    }
};

QTEST_GUILESS_MAIN(TestImportFileReader)
#include "tst_importfilereader.moc"
