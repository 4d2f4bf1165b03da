// The import front end of the window controller: files entering the queue
// (drops, the file importer, re-picks), the queue run with its failures,
// readiness, another member signing in and a reset in the middle of a read.

#include "library/import/ArchiveReader.h"
#include "library/models/LibraryModels.h"
#include "sync/WharfenSyncController.h"
#include "tests/library/import_zipfixture.h"
#include "tests/support/AwaitTask.h"
#include "tests/views/ControllerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace kippet;
using namespace kippet::viewstest;
using testsupport::await;

namespace {

// Taken from the controller's own constant, so rewording the message there does not break the
// comparisons in notReadyRefusesEveryEntry.
const QString notReady = KippetController::notReadyMessage;

// The source files of the offers the publish sheet shows, one after the
// other, closing the sheet each time.
QStringList reviewInTurn(ControllerFixture &f)
{
    QStringList shown;
    // The queue stops at a committed file until its sheet is finished, so the next offer can
    // appear only through the finishReview awaited here. With a.csv and b.csv queued, the first
    // pass shows a.csv, closing it commits b.csv, the second pass shows b.csv, and the third finds
    // no offer and ends the loop.
    while (PromoOffer *offer = f.window->importedOfferToPublish()) {
        shown << offer->sourceFilename();
        await(f.window->finishReview(f.context()));
    }
    return shown;
}

// Keeps the order of the list, so comparing the result checks the place of a file in the queue as
// well as its presence.
QStringList names(const ImportFiles &files)
{
    QStringList out;
    for (const KippetImportFile &file : files)
        out << file.filename;
    return out;
}

} // namespace

// Each test builds its own ControllerFixture and mostly follows one path: make the controller
// ready, write small exports into the fixture's folder, hand them in, await the run, then look at
// the queue, the alert and the offers. The fixture's reader can hold a file or fail it by name,
// which places a member switch, reset or quit at an exact point of the run. Qt Test calls the
// private slots itself; a slot ending in _data only fills the table for its namesake, which then
// runs once per row.
class ImportQueueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void importFilesTakesLocalCodeFilesOnly();
    void dropsBeforeTheFlushAreQueuedTogether();
    void archiveMembersGoToTheFrontOfTheQueue();
    void failedFileLeavesAndTheQueueGoesOn_data();
    void failedFileLeavesAndTheQueueGoesOn();
    void aPipeIsNamedForWhatItIs();
    void notReadyRefusesEveryEntry_data();
    void notReadyRefusesEveryEntry();
    void importerAnswers();
    void repickGoesToTheFront();
    void anotherMemberEndsTheRunAndResetsTheQueue();
    void resetDuringReadCancelsIt();
    void resetDuringParseCommitsNothing();
    void appleBatchLookupFillsTheDraft_data();
    void appleBatchLookupFillsTheDraft();
    void anotherMemberDuringTheLookupEndsTheRun();
    void waitingArchiveMembersOutliveTheController();
    void fileBeingReadAtTheQuitComesBack();
    void droppedFilesAreNotKept_data();
    void droppedFilesAreNotKept();
};

// importFiles judges by URL: the folder, the web address, the PDF and the path with a trailing
// slash fall out, while a name without an extension and an upper-case CSV stay. Neither of the two
// kept files exists on disk, so a missing file is not the filter's concern; it comes up when the
// queue reads it.
void ImportQueueTest::importFilesTakesLocalCodeFilesOnly()
{
    ControllerFixture f;
    const QUrl folder = QUrl::fromLocalFile(f.folder.path());
    const QList<QUrl> urls{folder,
                           QUrl(QStringLiteral("https://example.com/codes.csv")),
                           QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("codes.PDF"))),
                           QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("codes"))),
                           QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("CODES.CSV"))),
                           QUrl::fromLocalFile(f.folder.path() + QStringLiteral("/sub/"))};
    const ImportFiles files = KippetController::importFiles(urls);
    QCOMPARE(names(files), QStringList({QStringLiteral("codes"), QStringLiteral("CODES.CSV")}));
    QCOMPARE(files.at(0).sourceURL, urls.at(3));
    // The filter opens nothing. A file still to be read is known by its source URL together with
    // empty data and no read error.
    QVERIFY(files.at(0).data.isEmpty());
    QVERIFY(!files.at(0).readError);

    // The same bytes and name, read or still to be read, are different files.
    KippetImportFile read = files.at(0);
    read.sourceURL.reset();
    QVERIFY(!(read == files.at(0)));
}

// An accepted drop goes to the pending list and asks for a flush through importFlushID;
// flushPendingImports then moves the pending files into the queue run. The ticks come later from
// the event loop, which lets several drops collect first.
void ImportQueueTest::dropsBeforeTheFlushAreQueuedTogether()
{
    ControllerFixture f;
    f.makeReady();
    const QUrl a = f.writeFile(QStringLiteral("a.csv"), exportOf({QStringLiteral("AAA1"), QStringLiteral("AAA2")}));
    const QUrl b = f.writeFile(QStringLiteral("b.csv"), exportOf({QStringLiteral("BBB1")}));
    const QUrl pdf = f.writeFile(QStringLiteral("notes.pdf"), "%PDF");

    // Set up before the drops so that the first tick cannot be missed.
    QSignalSpy flushes(f.window.get(), &KippetController::importFlushIDChanged);
    // A drop with nothing usable is refused by its return value alone: no pending file and no
    // alert. The file importer differs here and does show a message, as importerAnswers checks.
    QVERIFY(!f.window->acceptDroppedURLs({pdf, QUrl::fromLocalFile(f.folder.path() + QStringLiteral("/"))}));
    QVERIFY(f.window->pendingImportFiles().isEmpty());
    QVERIFY(!f.window->importError());
    QVERIFY(f.window->acceptDroppedURLs({a}));
    // One usable file is enough for a drop to be accepted; the PDF beside it is left out without a
    // word.
    QVERIFY(f.window->acceptDroppedURLs({pdf, b}));
    QCOMPARE(names(f.window->pendingImportFiles()), QStringList({QStringLiteral("a.csv"), QStringLiteral("b.csv")}));

    // The wait succeeds only if the signal comes while the event loop runs, so this also shows
    // that the tick was not sent from within acceptDroppedURLs. The tick does not import by itself
    // here: the test answers it by calling flushPendingImports.
    QVERIFY(flushes.wait());
    await(f.window->flushPendingImports(f.context()));
    QVERIFY(f.window->pendingImportFiles().isEmpty());
    // The first file is committed and shown; the second waits for the sheet.
    QVERIFY(f.window->importedOfferToPublish());
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("b.csv")}));
    // While files wait, the queue is tied to the member who handed them in. A later run compares
    // this with the session to notice that somebody else has signed in.
    QCOMPARE(f.window->queuedIdentity(), f.session().identity);
    QCOMPARE(f.window->notice(), std::nullopt); // its codes wait in the sheet: nothing is added yet
    QVERIFY(!f.window->processingImportQueue());
    QVERIFY(!f.window->isImporting());
    QVERIFY(!f.window->importStatus());

    // The second drop's tick finds nothing left.
    QTRY_COMPARE(f.window->importFlushID(), 2);
    // The counter stands at 2, one for each accepted drop and none for the refused one, but the
    // first flush took both files. A flush with nothing pending has to leave the waiting b.csv
    // where it is.
    await(f.window->flushPendingImports(f.context()));
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("b.csv")}));

    QCOMPARE(reviewInTurn(f), QStringList({QStringLiteral("a.csv"), QStringLiteral("b.csv")}));
    QVERIFY(f.window->importReviews().isEmpty());
    QVERIFY(!f.window->importContext());
    // With the last sheet closed the reviews, their context and the tie to the member are gone, so
    // the next hand-in starts without leftovers.
    QVERIFY(!f.window->queuedIdentity());
}

// Opening an archive puts its code files in its own place in the queue, in archive order, so x1,
// x2 and x3 come before after.csv, which was handed in behind the archive. The PDF inside is
// passed over without failing the archive.
void ImportQueueTest::archiveMembersGoToTheFrontOfTheQueue()
{
    ControllerFixture f;
    f.makeReady();
    using testing::ZipEntry;
    const QByteArray zip = testing::makeZip({{QStringLiteral("x1.csv"), exportOf({QStringLiteral("X1")})},
                                             {QStringLiteral("x2.csv"), exportOf({QStringLiteral("X2")})},
                                             {QStringLiteral("readme.pdf"), "no codes"},
                                             {QStringLiteral("x3.txt"), exportOf({QStringLiteral("X3")})}});
    const QUrl archive = f.writeFile(QStringLiteral("codes.zip"), zip);
    const QUrl after = f.writeFile(QStringLiteral("after.csv"), exportOf({QStringLiteral("Z1")}));

    QStringList statuses;
    // The signal also fires when the status is cleared; those changes are left out so that the
    // list holds just the texts shown.
    connect(f.window.get(), &KippetController::importStatusChanged, [&] {
        if (f.window->importStatus())
            statuses << *f.window->importStatus();
    });
    await(f.window->enqueueImportFiles(f.files({archive, after}), f.context(), false));
    QCOMPARE(reviewInTurn(f), QStringList({QStringLiteral("x1.csv"), QStringLiteral("x2.csv"), QStringLiteral("x3.txt"),
                                           QStringLiteral("after.csv")}));
    // Only the first four are compared, because closing the sheets adds the texts of the later
    // files. The archive is opened and then read, while x1.csv goes straight to reading: its bytes
    // are already in memory, so there is no file to open.
    QCOMPARE(statuses.mid(0, 4), QStringList({QStringLiteral("Opening codes.zip\u2026"),
                                              QStringLiteral("Reading codes.zip\u2026"),
                                              QStringLiteral("Reading x1.csv\u2026"),
                                              QStringLiteral("Preparing x1.csv\u2026")}));
    // The archive's members were never read from disk.
    QCOMPARE(f.reader->started(), QStringList({QStringLiteral("codes.zip"), QStringLiteral("after.csv")}));
}

// Each row is one way for the first file to fail, with the exact alert and whether that alert
// offers to pick the file again. That offer is made where a new pick can help, as with lost access
// or a missing file, and not where the content itself is unusable.
void ImportQueueTest::failedFileLeavesAndTheQueueGoesOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // written to disk unless the file carries a read error
    QTest::addColumn<QString>("readError");
    QTest::addColumn<bool>("permissionDenied");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("needsSelection");

    const QByteArray codes = exportOf({QStringLiteral("F1")});
    // The failure comes with the file, before any reading; the queue puts the file's name in front
    // of the text.
    QTest::newRow("read error") << "broken.csv" << QByteArray() << "The drag ended early." << false
                                << "broken.csv: The drag ended early." << false;
    // Valid codes are written to disk, so the refusal can come only from the error planned in the
    // reader.
    QTest::newRow("no permission") << "locked.csv" << codes << "" << true
        << "Kippet couldn\u2019t open locked.csv. Choose this file again with the file picker to grant access to just "
           "that file."
        << true;
    // Empty bytes tell the test not to write the file, which leaves a URL pointing at nothing.
    QTest::newRow("gone") << "gone.csv" << QByteArray() << "" << false
        << "Kippet couldn\u2019t read gone.csv. It may have moved or still be downloading. Choose the file again with "
           "the file picker."
        << true;
    // 4 * 1024 * 1024 + 1 is 4,194,305 bytes, one more than 4 MB, the smallest size that has to be
    // refused.
    QTest::newRow("too large") << "big.csv" << QByteArray(4 * 1024 * 1024 + 1, 'A') << "" << false
                               << "big.csv is larger than 4 MB." << false;
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // Six bytes, the zero and six more make 13; without the number only the first code would be
    // left, and that is good text.
    QTest::newRow("not text") << "nul.csv" << QByteArray("CODE1\n\0CODE2\n", 13) << "" << false
                              << "nul.csv is not a readable text export." << false;
    QTest::newRow("archive without code files")
        << "empty.zip" << testing::makeZip({{QStringLiteral("readme.pdf"), "x"}}) << "" << false
        << "empty.zip: " + KippetArchiveReader::ImportError(KippetArchiveReader::ImportError::noExports).description()
        << false;
    // The bytes begin with a ZIP signature, but no valid record follows it, so the file has to be
    // reported as a damaged archive and not as an unreadable text export.
    QTest::newRow("damaged archive") << "bad.zip" << QByteArray("PK\x05\x06not really a zip") << "" << false
        << "bad.zip: " + KippetArchiveReader::ImportError(KippetArchiveReader::ImportError::damaged).description()
        << false;
    // A header and a blank line are readable text without a code. Such a file is refused instead
    // of making an empty offer.
    QTest::newRow("zero codes") << "zero.csv" << QByteArray("Code,Redemption URL\n\n") << "" << false
                                << "No codes found in zero.csv." << false;
    // A few kilobytes on disk that unpack to more than the limit.
    QTest::newRow("archive too large inside")
        << "small.zip" << testing::makeZip({{QStringLiteral("a.csv"), QByteArray(4 * 1024 * 1024 + 1, 'A')}}) << ""
        << false << "The code files in small.zip come to more than 4 MB." << false;
}

// A named pipe where a file was expected is called what it is, not a file
// that may have moved or still be downloading.
void ImportQueueTest::aPipeIsNamedForWhatItIs()
{
    // Nothing opens the pipe for writing. On POSIX a plain blocking open for reading waits for a
    // writer, so the reader has to find out what the path is before it opens it, or the await
    // below would not come back.
    ControllerFixture f;
    f.makeReady();
    const QString path = f.folder.filePath(QStringLiteral("pipe.csv"));
    // Mode 0600 lets the owner read and write, which rules out missing permission as the cause of
    // the message.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    await(f.window->enqueueImportFiles(f.files({QUrl::fromLocalFile(path)}), f.context(), false));
    QCOMPARE(f.window->importError(),
             std::optional(QStringLiteral("Kippet couldn\u2019t read pipe.csv because it isn\u2019t a file. Choose a CSV, "
                                          "text file, or ZIP from App Store Connect.")));
    QVERIFY(f.window->importNeedsFileSelection());
    QVERIFY(f.offers().isEmpty());
}

// A failing file is taken out of the queue and stops the run with an alert, while next.csv behind
// it stays queued. The run goes on only after the alert is dismissed.
void ImportQueueTest::failedFileLeavesAndTheQueueGoesOn()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readError);
    QFETCH(bool, permissionDenied);
    QFETCH(QString, message);
    QFETCH(bool, needsSelection);

    ControllerFixture f;
    f.makeReady();
    ImportFiles files;
    if (!readError.isEmpty()) {
        // This file has neither bytes nor a source URL, just the error, as when a drag could not
        // deliver its content.
        files.append({QByteArray(), name, readError, std::nullopt});
    } else {
        const QUrl url = bytes.isEmpty() ? QUrl::fromLocalFile(f.folder.filePath(name)) : f.writeFile(name, bytes);
        files += f.files({url});
    }
    // Failures are planned by file name and have to be in place before the files are handed in,
    // since the run starts reading at once.
    if (permissionDenied)
        f.reader->failWith(name, std::make_exception_ptr(PlatformError(
                                     PlatformError::fileDomain, PlatformError::fileReadNoPermission, "denied")));
    files += f.files({f.writeFile(QStringLiteral("next.csv"), exportOf({QStringLiteral("N1")}))});

    await(f.window->enqueueImportFiles(files, f.context(), false));
    QCOMPARE(f.window->importError(), message);
    QCOMPARE(f.window->importNeedsFileSelection(), needsSelection);
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("next.csv")}));
    // The busy flags, the status text and the read handle have to be cleared on the failure path
    // too, or the window would look busy behind the alert.
    QVERIFY(!f.window->processingImportQueue());
    QVERIFY(!f.window->isImporting());
    QVERIFY(!f.window->importStatus());
    QVERIFY(!f.window->currentFileRead());
    QVERIFY(f.offers().isEmpty());

    // While the alert shows, nothing moves; dismissing it lets the next file go.
    await(f.window->processImportQueue(f.context()));
    QCOMPARE(f.window->queuedImportFiles().size(), 1);
    // Clearing the error stands for dismissing the alert. It does not start the queue by itself,
    // so processImportQueue is called again after it.
    f.window->setImportError(std::nullopt);
    await(f.window->processImportQueue(f.context()));
    QCOMPARE(reviewInTurn(f), QStringList({QStringLiteral("next.csv")}));
    QVERIFY(!f.window->importNeedsFileSelection());
}

// The numbers pick the case of the switch in the test; each row takes away one condition from a
// controller that is otherwise ready.
void ImportQueueTest::notReadyRefusesEveryEntry_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("signed out") << 0;
    QTest::newRow("live list not loaded") << 1;
    QTest::newRow("live list empty") << 2;
    QTest::newRow("offline storage error") << 3;
}

// Readiness needs a signed-in member, a loaded and non-empty live list and working offline
// storage. With any one of these gone, each way in has to refuse for itself, because none may rely
// on another having checked before it.
void ImportQueueTest::notReadyRefusesEveryEntry()
{
    QFETCH(int, state);
    ControllerFixture f;
    f.makeReady();
    QVERIFY(f.window->canImport());
    // Created after makeReady, so it counts just the change made by the switch; losing one
    // condition has to be announced once.
    QSignalSpy readiness(f.window.get(), &KippetController::canImportChanged);
    switch (state) {
    case 0: f.sync().setSession(std::nullopt); break;
    case 1: f.sync().setHasLoadedCatalog(false); break;
    case 2: f.sync().setProducts({}); break;
    case 3: f.sync().setOfflineStorageError(QStringLiteral("unreadable")); break;
    }
    QVERIFY(!f.window->canImport());
    QCOMPARE(readiness.count(), 1);

    const QUrl url = f.writeFile(QStringLiteral("a.csv"), exportOf({QStringLiteral("A1")}));
    // Clears the error after each check, so the next entry must set the message anew and cannot
    // pass on the one before. QFAIL returns from the lambda only: the row is marked as failed, but
    // the entries after it still run.
    auto expectRefusal = [&f](const char *entry) {
        if (f.window->importError() != notReady)
            QFAIL(entry);
        f.window->setImportError(std::nullopt);
    };
    QVERIFY(!f.window->acceptDroppedURLs({url}));
    expectRefusal("drop");
    // Put into the pending list directly, since the drop above was refused and queued nothing.
    // This is the case of a file accepted while ready and flushed after readiness is lost.
    f.window->setPendingImportFiles(f.files({url}));
    await(f.window->flushPendingImports(f.context()));
    expectRefusal("flush");
    // A refused flush still empties the pending list, so the files do not slip in later when the
    // controller becomes ready.
    QVERIFY(f.window->pendingImportFiles().isEmpty());
    // Raised by hand to see that a refused answer leaves the re-pick waiting; it is lowered again
    // below so that it does not colour the entries that follow.
    f.window->setWaitingForFilePickerRetry(true);
    await(f.window->handleImporterResult(KippetImporterResult::files({url}), f.context()));
    expectRefusal("importer");
    QVERIFY(f.window->waitingForFilePickerRetry());
    f.window->setWaitingForFilePickerRetry(false);
    f.window->chooseFileAgain();
    expectRefusal("choose again");
    // The refusal comes before the importer opens, so nobody is asked to pick a file that could
    // not be taken.
    QVERIFY(!f.window->isImporterPresented());
    await(f.window->enqueueImportFiles(f.files({url}), f.context(), false));
    expectRefusal("enqueue");
    OfferClassifyFields form;
    QVERIFY(!f.window->importManualCode(QStringLiteral("CODE"), QString(), QStringLiteral("111"), form, f.context()));
    expectRefusal("manual code");
    // Calls the commit directly with a parsed file, past the queue and its checks: the last step
    // before the store refuses on its own as well.
    QVERIFY(!f.window->commitDraft({ImportCommitItem{PromoCSVParser::parse(exportOf({QStringLiteral("A1")}), "a.csv"),
                                                     QStringLiteral("a.csv"), std::nullopt}},
                                   f.context(), std::nullopt, QStringLiteral("I"), std::nullopt));
    expectRefusal("commit");
    QVERIFY(f.window->queuedImportFiles().isEmpty());
    QVERIFY(f.offers().isEmpty());
}

// The importer can answer with a cancel, a failure or files. A cancel is silent, a failure shows
// its text unchanged, and a pick without a usable file gets a message of its own.
void ImportQueueTest::importerAnswers()
{
    ControllerFixture f;
    f.makeReady();
    // A cancel of a plain pick forgets the app-download import.
    f.window->setAppDownloadImportProductID(QStringLiteral("p1"));
    await(f.window->handleImporterResult(KippetImporterResult::cancel(), f.context()));
    QVERIFY(!f.window->appDownloadImportProductID());
    QVERIFY(!f.window->importError());

    await(f.window->handleImporterResult(KippetImporterResult::failure(QStringLiteral("The folder is gone.")),
                                         f.context()));
    QCOMPARE(f.window->importError(), QStringLiteral("The folder is gone."));
    f.window->setImportError(std::nullopt);

    // The PDF is not written to disk: its name alone is enough for the refusal.
    await(f.window->handleImporterResult(
        KippetImporterResult::files({QUrl::fromLocalFile(f.folder.filePath(QStringLiteral("notes.pdf")))}),
        f.context()));
    QCOMPARE(f.window->importError(), KippetController::chooseUsableFileMessage);
    f.window->setImportError(std::nullopt);

    // An empty hand-in is an error here, worded for drops rather than for the importer.
    await(f.window->enqueueImportFiles({}, f.context(), false));
    QCOMPARE(f.window->importError(), KippetController::dropUsableFileMessage);
}

// Follows one locked file through a cancelled and then a successful re-pick. The product of the
// app-download import is set at the start to see that it lasts through the re-pick and is let go
// when the queue is finished.
void ImportQueueTest::repickGoesToTheFront()
{
    ControllerFixture f;
    f.makeReady();
    const QUrl locked = f.writeFile(QStringLiteral("locked.csv"), exportOf({QStringLiteral("L1")}));
    const QUrl next = f.writeFile(QStringLiteral("next.csv"), exportOf({QStringLiteral("N1")}));
    const QUrl last = f.writeFile(QStringLiteral("last.csv"), exportOf({QStringLiteral("S1")}));
    // A POSIX EACCES has to count as missing permission just like the file-domain error in
    // failedFileLeavesAndTheQueueGoesOn, and so offer the re-pick.
    f.reader->failWith(QStringLiteral("locked.csv"),
                       std::make_exception_ptr(PlatformError(PlatformError::posixDomain, EACCES, "denied")));
    f.window->setAppDownloadImportProductID(QStringLiteral("p1"));
    await(f.window->enqueueImportFiles(f.files({locked, next, last}), f.context(), false));
    QVERIFY(f.window->importNeedsFileSelection());

    // Choosing again also dismisses the alert. From here the waiting flag, not the error, is what
    // holds the queue.
    f.window->chooseFileAgain();
    QVERIFY(f.window->waitingForFilePickerRetry());
    QVERIFY(f.window->isImporterPresented());
    QVERIFY(!f.window->importError());
    QVERIFY(!f.window->importNeedsFileSelection());
    // The queue does not move while the importer is open for the re-pick.
    await(f.window->processImportQueue(f.context()));
    QCOMPARE(f.window->queuedImportFiles().size(), 2);

    // A cancel of the re-pick keeps the app-download import and goes on.
    await(f.window->handleImporterResult(KippetImporterResult::cancel(), f.context()));
    // A cancel of a plain pick forgets this product, as importerAnswers checks; here files from
    // the same import are still waiting, so it must stay.
    QCOMPARE(f.window->appDownloadImportProductID(), QStringLiteral("p1"));
    QCOMPARE(f.window->importedOfferToPublish()->sourceFilename(), QStringLiteral("next.csv"));

    // The chosen file goes before the files still waiting.
    f.reader->failWith(QStringLiteral("locked.csv"), nullptr);
    // The test lowers the flag by hand, as no real file dialog closes here; then the importer can
    // be opened a second time.
    f.window->setIsImporterPresented(false);
    f.window->chooseFileAgain();
    await(f.window->handleImporterResult(KippetImporterResult::files({locked}), f.context()));
    // The sheet of next.csv is still open, so the picked file is queued but not yet run. It goes
    // ahead of last.csv but cannot overtake the file already shown.
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("locked.csv"), QStringLiteral("last.csv")}));
    QCOMPARE(reviewInTurn(f),
             QStringList({QStringLiteral("next.csv"), QStringLiteral("locked.csv"), QStringLiteral("last.csv")}));
    QVERIFY(!f.window->appDownloadImportProductID());
}

// A file read for one member must not be committed for another. The run notices the change after
// the read and stops; the old queue is thrown away at the next hand-in.
void ImportQueueTest::anotherMemberEndsTheRunAndResetsTheQueue()
{
    ControllerFixture f;
    f.makeReady();
    const QUrl first = f.writeFile(QStringLiteral("first.csv"), exportOf({QStringLiteral("A1")}));
    const QUrl second = f.writeFile(QStringLiteral("second.csv"), exportOf({QStringLiteral("B1")}));
    // Holding the first file keeps the run inside the read. The order below matters: wait until
    // the read has started, switch the member, then release. Released earlier, the file could be
    // committed for the first member.
    f.reader->hold(QStringLiteral("first.csv"));
    auto run = f.window->enqueueImportFiles(f.files({first, second}), f.context(), false);
    QTRY_COMPARE(f.reader->started().size(), 1);
    f.switchMember();
    f.reader->release();
    await(std::move(run));
    // The run ends without a message; the rest stays queued for now.
    QVERIFY(!f.window->importError());
    QVERIFY(!f.window->processingImportQueue());
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("second.csv")}));
    QVERIFY(f.offers().isEmpty());

    // The next hand-in drops the first member's queue and ties it to the second.
    const QUrl third = f.writeFile(QStringLiteral("third.csv"), exportOf({QStringLiteral("C1")}));
    // The generation has to change once: the hand-in resets the old queue a single time and does
    // not reset again for its own file.
    QSignalSpy generations(f.window.get(), &KippetController::importGenerationChanged);
    await(f.window->enqueueImportFiles(f.files({third}), f.context(), false));
    QCOMPARE(generations.count(), 1);
    QCOMPARE(f.window->queuedIdentity(), f.sync().session()->identity);
    QCOMPARE(reviewInTurn(f), QStringList({QStringLiteral("third.csv")}));
    QCOMPARE(f.window->importedOfferToPublish(), nullptr);
    const QList<PromoOffer *> offers = f.offers();
    QCOMPARE(offers.size(), 1);
    // The offer belongs to the workspace of the member now signed in, and second.csv from the
    // first member has not become one.
    QCOMPARE(offers.first()->stagedWorkspaceID(), QStringLiteral("other-workspace"));
}

// The held file is not released in this test, so the run can end only because the reset cancels
// the read. If the cancel did not reach the reader, the await below would hang.
void ImportQueueTest::resetDuringReadCancelsIt()
{
    ControllerFixture f;
    f.makeReady();
    const QUrl held = f.writeFile(QStringLiteral("held.csv"), exportOf({QStringLiteral("H1")}));
    f.reader->hold(QStringLiteral("held.csv"));
    auto run = f.window->enqueueImportFiles(f.files({held}), f.context(), false);
    QTRY_COMPARE(f.reader->started().size(), 1);
    QVERIFY(f.window->currentFileRead());
    f.window->resetImport();
    QTRY_COMPARE(f.reader->cancelled(), 1);
    await(std::move(run));
    // A cancelled read counts as the end of the run and not as a failed file, so no alert appears.
    QVERIFY(!f.window->importError());
    QVERIFY(f.window->importReviews().isEmpty());
    QVERIFY(!f.window->processingImportQueue());
    QVERIFY(!f.window->isImporting());
    QVERIFY(!f.window->currentFileRead());
    QVERIFY(f.offers().isEmpty());
}

// A reset that comes in while a large file is parsed on the pool: the parse
// runs to its end, but nothing of the file is committed or offered.
void ImportQueueTest::resetDuringParseCommitsNothing()
{
    ControllerFixture f;
    f.makeReady();
    QStringList codes;
    // Makes BIG000000 to BIG029999, padded to six digits so that the codes are distinct and
    // equally long. The number is large to keep the parse running while the posted reset comes in.
    for (int i = 0; i < 30000; ++i)
        codes.append(QStringLiteral("BIG%1").arg(i, 6, 10, QLatin1Char('0')));
    const QUrl big = f.writeFile(QStringLiteral("big.csv"), exportOf(codes));
    // The read's handle is cleared on the main thread right before the parse
    // starts; a reset posted then runs while the parse is under way.
    bool posted = false;
    const QMetaObject::Connection hook =
        connect(f.window.get(), &KippetController::currentFileReadChanged, f.window.get(), [&] {
            // The signal fires both when a read starts and when its handle is cleared; only the
            // clearing is wanted, and posted keeps it to one reset. The queued call lets the run
            // go on to start the parse first, where a direct call would reset before the parse.
            if (!f.window->currentFileRead() && !posted) {
                posted = true;
                QMetaObject::invokeMethod(f.window.get(), [&] { f.window->resetImport(); }, Qt::QueuedConnection);
            }
        });
    await(f.window->enqueueImportFiles(f.files({big}), f.context(), false));
    // Taken off before the checks, since the lambda refers to local variables of this test.
    disconnect(hook);
    f.settle();
    QVERIFY(posted);
    QVERIFY(!f.window->importError());
    QVERIFY(!f.window->processingImportQueue());
    QVERIFY(f.window->importReviews().isEmpty());
    QCOMPARE(f.window->importedOfferToPublish(), nullptr);
    QVERIFY(f.offers().isEmpty());
    // Looks at the store as well as the window: no half-made offer may be left in the context for
    // a later save to write.
    QVERIFY(!f.context()->hasChanges());
}

// The lookup runs only when the codes belong to a single app that is live here. Without a match,
// or without an answer, the file is still imported; the draft then carries the reason in place of
// Apple's details.
void ImportQueueTest::appleBatchLookupFillsTheDraft_data()
{
    QTest::addColumn<QString>("answer"); // the lookup's JSON answer; "drop": no answer
    QTest::addColumn<QString>("appID");   // of every code; "111,222": two apps
    QTest::addColumn<bool>("looksUp");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<bool>("unavailable");
    QTest::addColumn<QString>("lookupMessage");
    QTest::addColumn<QString>("name");

    // The batchId is the number in the file name used by the test, so the answer fits the batch
    // that is asked for.
    const QString match = QStringLiteral(
        R"({"match":{"productId":"p1","publicName":"Spring Promo","details":{"schemaVersion":1,)"
        R"("productKind":"consumable","codeKind":"oneTime","environment":"production"},"batchId":"6743210987",)"
        R"("source":"appStoreConnect"}})");
    QTest::newRow("match") << match << "111" << true << true << false << "" << "Spring Promo";
    QTest::newRow("no match") << R"({"reason":"notFound","message":"No such batch."})" << "111" << true << false
                              << true << "No such batch." << "";
    // A dropped connection has no text from the service, so the draft gets the controller's own
    // message; the row above passes on the service's words.
    QTest::newRow("service unreachable") << "drop" << "111" << true << false << true
                                         << WharfenSyncController::appleLookupUnavailableMessage << "";
    // Codes of two apps cannot be looked up as one batch. The answer is a match on purpose: if the
    // lookup ran by mistake, the draft would be verified and the row would fail.
    QTest::newRow("codes of two apps") << match << "111,222" << false << false << false << "" << "";
    QTest::newRow("app not live here") << match << "999" << false << false << false << "" << "";
}

void ImportQueueTest::appleBatchLookupFillsTheDraft()
{
    QFETCH(QString, answer);
    QFETCH(QString, appID);
    QFETCH(bool, looksUp);
    QFETCH(bool, verified);
    QFETCH(bool, unavailable);
    QFETCH(QString, lookupMessage);
    QFETCH(QString, name);

    ControllerFixture f;
    f.makeReady();
    // Kept as a reference because its request count is compared further down.
    auto &lookup = f.fake.on("POST", testsupport::FakeWharfenService::promo(QStringLiteral("/apple/resolve-batch")));
    lookup.byDefault(answer == QStringLiteral("drop")
                         ? testsupport::FakeWharfenService::Response::dropped()
                         : testsupport::FakeWharfenService::json(QJsonDocument::fromJson(answer.toUtf8()).object()));
    // A match is followed by a sync of the offers, which asks for the catalog; it is answered with
    // the live apps so that the sync can finish.
    f.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer(liveApps())));
    const QStringList apps = appID.split(QLatin1Char(','));
    QByteArray bytes = exportOf({QStringLiteral("K1")}, apps.first());
    // Cuts the header line off the second export, so its rows join the first under one header. For
    // "111,222" the file holds K1 for app 111 and K2 for app 222.
    if (apps.size() > 1)
        bytes += exportOf({QStringLiteral("K2")}, apps.last()).mid(int(qstrlen("Code,Redemption URL\n")));
    // The batch number in the name is what leads to a lookup; files such as x1.csv in
    // archiveMembersGoToTheFrontOfTheQueue go from reading straight to preparing.
    const QString file = QStringLiteral("OfferCodeOneTimeUseCodes_6743210987.csv");
    QStringList statuses;
    connect(f.window.get(), &KippetController::importStatusChanged, [&] {
        if (f.window->importStatus())
            statuses << *f.window->importStatus();
    });
    await(f.window->enqueueImportFiles(f.files({f.writeFile(file, bytes)}), f.context(), false));

    QVERIFY(!f.window->importError());
    PromoOffer *shown = f.window->importedOfferToPublish();
    QVERIFY(shown);
    const std::optional<ImportDraft> draft = f.window->draftForOffer(shown);
    QVERIFY(draft);
    QCOMPARE(lookup.count(), looksUp ? 1 : 0);
    QCOMPARE(draft->verifiedWithApple, verified);
    QCOMPARE(draft->lookupUnavailable, unavailable);
    // A missing message counts as the empty text of the table.
    QCOMPARE(draft->appleLookupMessage.value_or(QString()), lookupMessage);
    if (verified) {
        QCOMPARE(draft->fields.name, name);
        QCOMPARE(draft->fields.productKind, std::optional(AppleIAPType::consumable));
    }
    // The expected texts follow from the row: five for a match, four when the lookup brings none,
    // and three when there is no lookup. The sync comes before the preparing, so the offer is made
    // from the refreshed list.
    QStringList expected{QStringLiteral("Opening ") + file + u'\u2026', QStringLiteral("Reading ") + file + u'\u2026'};
    if (looksUp)
        expected << QStringLiteral("Checking App Store Connect for ") + file + u'\u2026';
    if (verified)
        expected << QStringLiteral("Syncing your offers\u2026");
    expected << QStringLiteral("Preparing ") + file + u'\u2026';
    QCOMPARE(statuses, expected);
}

void ImportQueueTest::anotherMemberDuringTheLookupEndsTheRun()
{
    ControllerFixture f;
    f.makeReady();
    // The handler switches the member before it answers, so the run gets its reply under another
    // session than the one that asked. It has to check the member again after this wait, not only
    // after the read.
    f.fake.on("POST", testsupport::FakeWharfenService::promo(QStringLiteral("/apple/resolve-batch")))
        .handle([&f](const auto &) {
            f.switchMember();
            return testsupport::FakeWharfenService::json(QJsonObject{{"reason", "notFound"}});
        });
    const QUrl first = f.writeFile(QStringLiteral("OfferCodeOneTimeUseCodes_6743210987.csv"), exportOf({"A1"}));
    const QUrl second = f.writeFile(QStringLiteral("second.csv"), exportOf({"B1"}));
    await(f.window->enqueueImportFiles(f.files({first, second}), f.context(), false));
    QVERIFY(!f.window->importError());
    QVERIFY(!f.window->processingImportQueue());
    // The first file was already taken off the queue and is dropped with the run; the second is
    // still there, tied to the member who left.
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("second.csv")}));
    QVERIFY(f.offers().isEmpty());
    // The next run sees the other member and starts afresh.
    await(f.window->processImportQueue(f.context()));
    // The run clears the queue instead of importing second.csv for the wrong member, and the tie
    // to the old member goes with it.
    QVERIFY(f.window->queuedImportFiles().isEmpty());
    QVERIFY(!f.window->queuedIdentity());
}

namespace {

// The fixture's controller made again with a folder that keeps its queue.
void keepQueueIn(ControllerFixture &f)
{
    // The folder has to be set before the rebuild, because the controller already running was
    // built without it. The tests call this before they hand in any file, so everything queued
    // later is kept.
    f.environment.importSpoolFolder = f.folder.filePath(QStringLiteral("spool"));
    f.rebuildWindow();
}

// After a restart: the kept files are pending and go in with the flush tick.
void flushKept(ControllerFixture &f)
{
    // The count begins anew with each controller, so 1 is the first tick after the restart, sent
    // without any drop.
    QTRY_COMPARE(f.window->importFlushID(), 1);
    await(f.window->flushPendingImports(f.context()));
}

} // namespace

// An archive's code files are kept one by one, with their bytes, once the archive is unpacked. A
// restart therefore needs neither the archive nor a second read, and a committed file is not kept
// any longer.
void ImportQueueTest::waitingArchiveMembersOutliveTheController()
{
    ControllerFixture f;
    keepQueueIn(f);
    f.makeReady();
    const QByteArray zip =
        testing::makeZip({{QStringLiteral("first.csv"), exportOf({QStringLiteral("AAA1"), QStringLiteral("AAA2")})},
                          {QStringLiteral("second.csv"), exportOf({QStringLiteral("BBB1")}, QStringLiteral("222"))}});
    const QUrl archive = f.writeFile(QStringLiteral("codes.zip"), zip);
    await(f.window->enqueueImportFiles(f.files({archive}), f.context(), false));
    QCOMPARE(f.window->importedOfferToPublish(), f.offerFrom(QStringLiteral("first.csv")));
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("second.csv")}));

    // A quit while the sheet is up; the archive itself is gone by the next
    // start: its code file was kept on its own.
    QVERIFY(QFile::remove(archive.toLocalFile()));
    // Building the controller again stands for a quit and a new start; the offers already
    // committed stay in the store.
    f.rebuildWindow();
    // first.csv does not come back although its sheet was still open, because it is already an
    // offer. Keeping it until the sheet closed would import its codes twice.
    QCOMPARE(names(f.window->pendingImportFiles()), QStringList({QStringLiteral("second.csv")}));
    flushKept(f);
    QCOMPARE(f.window->importedOfferToPublish(), f.offerFrom(QStringLiteral("second.csv")));
    QCOMPARE(f.offers().size(), 2);
    QCOMPARE(f.offerFrom(QStringLiteral("second.csv"))->codes().size(), 1);
    QVERIFY(f.window->queuedImportFiles().isEmpty());
    // The list covers both controllers: second.csv came from the kept copy and did not pass
    // through the reader.
    QCOMPARE(f.reader->started(), QStringList({QStringLiteral("codes.zip")}));

    // Committed files stay committed: nothing comes back a second time.
    f.rebuildWindow();
    QVERIFY(f.window->pendingImportFiles().isEmpty());
    QCOMPARE(f.offers().size(), 2);
    // An empty folder and a removed one are equally good; what counts is that no kept file is left
    // behind.
    QVERIFY(!QFileInfo::exists(f.environment.importSpoolFolder) || QDir(f.environment.importSpoolFolder).isEmpty());
}

// A file leaves the queue when its read starts but is not committed yet. Its kept entry has to
// last until the commit, or a quit in between would lose it.
void ImportQueueTest::fileBeingReadAtTheQuitComesBack()
{
    ControllerFixture f;
    keepQueueIn(f);
    f.makeReady();
    const QUrl a = f.writeFile(QStringLiteral("a.csv"), exportOf({QStringLiteral("AAA1")}));
    const QUrl b = f.writeFile(QStringLiteral("b.csv"), exportOf({QStringLiteral("BBB1")}));
    f.reader->hold(QStringLiteral("a.csv"));
    auto run = f.window->enqueueImportFiles(f.files({a, b}), f.context(), false);
    QTRY_COMPARE(f.reader->started().size(), 1);
    // The controller is destroyed while its run is still waiting for the held file. The run is
    // awaited afterwards to show that it ends without its controller, and before the rebuild so
    // that two runs do not overlap.
    f.window.reset(); // the quit cancels the read
    await(std::move(run));
    f.rebuildWindow();
    // a.csv returns in front of b.csv: the kept order is that of the hand-in, although one was
    // being read and the other was waiting.
    QCOMPARE(names(f.window->pendingImportFiles()), QStringList({QStringLiteral("a.csv"), QStringLiteral("b.csv")}));
    // The reader belongs to the fixture and outlives the controller, so its hold on a.csv does
    // too. It has to be lifted before the flush, or the second read would wait as the first one
    // did.
    f.reader->release();
    flushKept(f);
    QCOMPARE(reviewInTurn(f), QStringList({QStringLiteral("a.csv"), QStringLiteral("b.csv")}));
    QCOMPARE(f.offers().size(), 2);
}

// A reset forgets the whole queue, a rejected file only itself, and a change of member hides the
// queue from the new member without deleting it.
void ImportQueueTest::droppedFilesAreNotKept_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QStringList>("back"); // what the next start queues again
    QTest::newRow("reset (sign-out, cancel)") << "reset" << QStringList();
    QTest::newRow("rejected file") << "rejected" << QStringList({QStringLiteral("b.csv")});
    QTest::newRow("another member signed in") << "member" << QStringList();
}

void ImportQueueTest::droppedFilesAreNotKept()
{
    QFETCH(QString, drop);
    QFETCH(QStringList, back);

    ControllerFixture f;
    keepQueueIn(f);
    f.makeReady();
    // In the rejected row a.csv has a header but no codes, so the run stops at its alert; in the
    // other rows it is committed and its sheet holds the queue. Either way b.csv is the file left
    // waiting.
    const QUrl a = drop == QStringLiteral("rejected")
                       ? f.writeFile(QStringLiteral("a.csv"), "Code,Redemption URL\n\n")
                       : f.writeFile(QStringLiteral("a.csv"), exportOf({QStringLiteral("AAA1")}));
    const QUrl b = f.writeFile(QStringLiteral("b.csv"), exportOf({QStringLiteral("BBB1")}));
    await(f.window->enqueueImportFiles(f.files({a, b}), f.context(), false));
    QCOMPARE(names(f.window->queuedImportFiles()), QStringList({QStringLiteral("b.csv")}));
    if (drop == QStringLiteral("reset"))
        f.window->resetImport();
    else if (drop == QStringLiteral("rejected"))
        QCOMPARE(f.window->importError(), QStringLiteral("No codes found in a.csv."));
    else
        f.switchMember();

    f.rebuildWindow();
    QCOMPARE(names(f.window->pendingImportFiles()), back);
    if (drop == QStringLiteral("member")) {
        // Still kept for the member who queued it.
        f.makeReady();
        // The start before this one ran under the other member and must not have deleted the kept
        // file; with the first member signed in again it is pending once more.
        f.rebuildWindow();
        QCOMPARE(names(f.window->pendingImportFiles()), QStringList({QStringLiteral("b.csv")}));
    }
    // Goes on to import what came back, to show that the kept file is usable and not just listed
    // by name.
    if (!back.isEmpty()) {
        flushKept(f);
        QCOMPARE(reviewInTurn(f), back);
    }
    f.settle();
}

// Supplies main with an application object, whose event loop the waits and queued calls need. The
// moc output is included below because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(ImportQueueTest)
#include "tst_importqueue.moc"
