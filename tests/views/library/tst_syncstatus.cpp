/*
 * Checks the sync status bar from its rules to its widget, and the KippetImage view beside it.
 * SyncStatusFacts is the input throughout: status text, detail and icon are each worked out from
 * it by a separate function. Most widget tests feed the bar either from a real controller, whose
 * setters must show in the bar at once, or from FixedFacts, which holds the facts still. The image
 * tests cover bytes that don't decode and decoding on a worker, where the newest data has to win.
 */
#include "LibraryPictures.h"

#include "sync/WharfenSyncController.h"
#include "tests/sync/SyncFixture.h"
#include "views/library/KippetImage.h"
#include "views/library/SidebarSyncStatusBar.h"
#include "views/library/SyncStatus.h"

#include <QBuffer>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kippet;
using namespace kippet::synctest;

namespace {

// Built in the system's zone because the bar shows local time; 9:41 is then expected on any
// machine.
const QDateTime kSynced(QDate(2026, 3, 1), QTime(9, 41), QTimeZone::systemTimeZone());

WharfenPurchaseScanProgress scan(qint64 completed, qint64 total)
{
    // Without a start time, so no estimate of the time left can come from it.
    return {completed, total, QStringLiteral("Tidepool Tracker"), 0, 0, std::nullopt};
}

// A bar state with facts given by the test.
class FixedFacts : public SidebarSyncStatusState {
public:
    // A virtual call made by the base constructor would not reach this class, and m_fixed is not
    // set until that constructor is done. The facts are therefore read by calling refresh() here,
    // once both are ready.
    explicit FixedFacts(SyncStatusFacts facts) : SidebarSyncStatusState(nullptr), m_fixed(std::move(facts))
    {
        refresh();
    }

protected:
    SyncStatusFacts gatherFacts() const override { return m_fixed; }

private:
    SyncStatusFacts m_fixed;
};

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return librarytest::encoded(image);
}

} // namespace

// Lets the data tables carry these types as columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(kippet::SyncStatusFacts)
Q_DECLARE_METATYPE(kippet::SyncStatusIcon)

class TestSyncStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void rules_data()
    {
        QTest::addColumn<SyncStatusFacts>("facts");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<SyncStatusIcon>("icon");

        SyncStatusFacts f;
        // Nothing has gone wrong or is waiting, so the icon is the plain one even though no sync
        // has happened.
        QTest::newRow("never synced") << f << "Waiting to sync" << "" << SyncStatusIcon::synced;
        f.lastSyncedAt = kSynced;
        QTest::newRow("up to date") << f << "Up to date" << "Updated 9:41\u202fAM" << SyncStatusIcon::synced;

        // Running work hides an older failure: the detail goes back to the last sync time and the
        // error is not mentioned.
        SyncStatusFacts syncing = f;
        syncing.isWorking = true;
        syncing.errorMessage = QStringLiteral("The service is down");
        QTest::newRow("syncing after a failure")
            << syncing << "Syncing\u2026" << "Updated 9:41\u202fAM" << SyncStatusIcon::busy;

        SyncStatusFacts scanning = f;
        scanning.hasPurchaseTask = true;
        // Three apps are done, so the one being checked now is the fourth: the detail says 4 of
        // 12.
        scanning.purchaseProgress = scan(3, 12);
        QTest::newRow("purchase scan") << scanning << "Checking purchases\u2026"
                                       << "Checking purchases 4 of 12 \u00b7 Tidepool Tracker" << SyncStatusIcon::busy;
        // The task alone turns the icon busy, but the text has nothing to report until progress
        // arrives and stays at "Up to date".
        SyncStatusFacts scanStarting = f;
        scanStarting.hasPurchaseTask = true;
        QTest::newRow("scan before its first progress")
            << scanStarting << "Up to date" << "Updated 9:41\u202fAM" << SyncStatusIcon::busy;

        SyncStatusFacts activation = f;
        activation.hasActivationTask = true;
        QTest::newRow("activation re-check task") << activation << "Checking Apple status\u2026"
                                                  << "Updated 9:41\u202fAM" << SyncStatusIcon::busy;
        // Both are running; the Apple check comes first and the hidden apps are not named.
        SyncStatusFacts rechecking = f;
        rechecking.recheckingActivation = true;
        rechecking.isSyncingVisibility = true;
        QTest::newRow("re-check before hidden apps") << rechecking << "Checking Apple status\u2026"
                                                     << "Updated 9:41\u202fAM" << SyncStatusIcon::busy;
        SyncStatusFacts hidden = f;
        hidden.isSyncingVisibility = true;
        // Running work also comes before the waiting count, so the 2 changes are not mentioned.
        hidden.waitingCount = 2;
        QTest::newRow("hidden apps") << hidden << "Syncing hidden apps\u2026" << "Updated 9:41\u202fAM"
                                     << SyncStatusIcon::busy;

        SyncStatusFacts waiting = f;
        waiting.waitingCount = 4;
        QTest::newRow("waiting") << waiting << "4 waiting to sync" << "Updated 9:41\u202fAM" << SyncStatusIcon::waiting;
        // Here the three parts split: the status keeps the count, while the detail and the icon
        // change to the failure.
        SyncStatusFacts waitingFailed = waiting;
        waitingFailed.errorMessage = QStringLiteral("The service is down");
        QTest::newRow("waiting and failed")
            << waitingFailed << "4 waiting to sync" << "The service is down" << SyncStatusIcon::failed;
        // Starts from empty facts, so the error has to show without an earlier sync time.
        SyncStatusFacts failed;
        failed.errorMessage = QStringLiteral("The service is down");
        QTest::newRow("failed, never synced")
            << failed << "Couldn\u2019t sync" << "The service is down" << SyncStatusIcon::failed;
    }
    void rules()
    {
        QFETCH(SyncStatusFacts, facts);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QFETCH(SyncStatusIcon, icon);
        QCOMPARE(syncStatusText(facts), status);
        QCOMPARE(syncStatusDetail(facts).value_or(QString()), detail);
        QCOMPARE(syncStatusIcon(facts), icon);
    }

    // The time's format is kept between texts: a later sync and another
    // locale still show their own.
    void updatedTimeFollowsTheSyncAndTheLocale()
    {
        SyncStatusFacts f;
        f.lastSyncedAt = kSynced;
        QCOMPARE(syncStatusDetail(f), "Updated 9:41\u202fAM");
        // One minute later, to catch a text kept from the first sync.
        f.lastSyncedAt = kSynced.addSecs(60);
        QCOMPARE(syncStatusDetail(f), "Updated 9:42\u202fAM");
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // German uses a 24-hour clock with two digits for the hour, so a kept English format would
        // show here.
        QCOMPARE(syncStatusDetail(f), "Updated 09:42");
        // The default locale belongs to the whole process, and the tests that follow expect
        // English times.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(syncStatusDetail(f), "Updated 9:42\u202fAM");
    }

    void waitingCount()
    {
        WharfenPendingDeletion wholeOffer;
        wholeOffer.deleteOffer = true;
        WharfenPendingDeletion twoCodes;
        twoCodes.codeIDs = {"c1", "c2"};
        // Deleting a whole offer counts as one change: 3 + 1 = 4.
        QCOMPARE(syncWaitingCount(3, 0, 0, {wholeOffer}), 4);
        // Deleting single codes counts one for each code: 1 + 2 + 3, plus 1 for the offer and 2
        // for the codes, makes 9.
        QCOMPARE(syncWaitingCount(1, 2, 3, {wholeOffer, twoCodes}), 9);
        QCOMPARE(syncWaitingCount(0, 0, 0, {}), 0);
        QCOMPARE(syncStatusSymbol(SyncStatusIcon::synced, true), "checkmark.circle");
        QCOMPARE(syncStatusSymbol(SyncStatusIcon::waiting, false), "arrow.triangle.2.circlepath");
    }

    // The bar follows the sync controller, and "Sync Now" is disabled only
    // while it works.
    void barFollowsTheController()
    {
        SyncFixture f;
        SidebarSyncStatus bar(f.controller.get(), false);
        bar.resize(320, 60);
        // Read straight after construction: the bar must show the controller's state without
        // waiting for a first change.
        QCOMPARE(bar.shownStatus(), "Waiting to sync");
        QCOMPARE(bar.shownSymbol(), "checkmark.circle.fill");
        QVERIFY(bar.syncNowButton()->isEnabled());
        QCOMPARE(bar.syncNowButton()->accessibleName(), "Sync Now");

        f.controller->setLastSyncedAt(kSynced);
        f.controller->setErrorMessage(QStringLiteral("The service is down"));
        // No event loop runs between the setters and these checks, so the bar has to update within
        // the setter's call.
        QCOMPARE(bar.shownStatus(), "Couldn\u2019t sync");
        QCOMPARE(bar.shownDetail(), "The service is down");
        QCOMPARE(bar.shownSymbol(), "exclamationmark.triangle.fill");

        f.controller->setIsWorking(true);
        QCOMPARE(bar.shownStatus(), "Syncing\u2026");
        QCOMPARE(bar.shownDetail(), "Updated 9:41\u202fAM");
        // While busy the bar shows no symbol at all, and the error set above gives way to the last
        // sync time.
        QCOMPARE(bar.shownSymbol(), "");
        QVERIFY(!bar.syncNowButton()->isEnabled());

        f.controller->setIsWorking(false);
        // The failure has to be cleared too; otherwise the triangle would replace the waiting
        // symbol checked below.
        f.controller->setErrorMessage(std::nullopt);
        WharfenPendingDeletion deletion;
        // One pending deletion with two codes shows as 2 waiting.
        deletion.codeIDs = {"c1", "c2"};
        f.controller->setPendingDeletions({deletion});
        QCOMPARE(bar.shownStatus(), "2 waiting to sync");
        QCOMPARE(bar.shownSymbol(), "arrow.triangle.2.circlepath");
        QVERIFY(bar.syncNowButton()->isEnabled());
    }

    // "Sync Now" runs a sync cycle on the controller; the bar follows it.
    void syncNowRunsACycle()
    {
        SyncFixture f;
        // The answer is set before signing in, so any catalogue request made from then on finds
        // one.
        f.catalog().byDefault(testsupport::FakeWharfenService::json(catalogAnswer({liveApp(app)})));
        f.signInNow();
        // Signing in may already have asked for the catalogue, so the click is measured as a
        // difference and must add exactly one request.
        const int before = f.catalog().count();
        SidebarSyncStatus bar(f.controller.get(), false);
        bar.syncNowButton()->click();
        // Checked right after the click: the controller starts working within the call, which
        // disables the button before a second click could come.
        QVERIFY(f.controller->isWorking());
        QVERIFY(!bar.syncNowButton()->isEnabled());
        QTRY_COMPARE(f.catalog().count(), before + 1);
        QTRY_VERIFY(!f.controller->isWorking());
        QVERIFY(bar.syncNowButton()->isEnabled());
        // Only the end of the busy text is required; the final status depends on how the cycle
        // went.
        QVERIFY(bar.shownStatus() != "Syncing\u2026");
    }

    // Busy and working are different things. A purchase scan turns the bar busy, but only the
    // controller's own sync work disables the button, so a sync can be started during a scan.
    void busyCoordinatorLeavesSyncNowEnabled()
    {
        SyncStatusFacts facts;
        facts.hasPurchaseTask = true;
        facts.purchaseProgress = scan(3, 12);
        SidebarSyncStatus bar(new FixedFacts(facts), false);
        QVERIFY(bar.state()->isBusy());
        QVERIFY(bar.syncNowButton()->isEnabled());
    }

    void imageDrawsNothingForBytesThatAreNoImage()
    {
        KippetImage image(QByteArray("not an image at all"));
        QVERIFY(image.image().isNull());
        image.resize(20, 20);
        const QImage shot = kittest::grabIn(&image, kittest::Scheme::Light, 1);
        // pngBytes() is red, so no red at all shows that nothing resembling a picture was drawn.
        QCOMPARE(kittest::countNear(shot, shot.rect(), QColor(Qt::red), 40), 0);

        image.setData(pngBytes());
        QVERIFY(!image.image().isNull());
        // Empty data clears a picture that was showing; the old one must not stay.
        image.setData(QByteArray());
        QVERIFY(image.image().isNull());
        // Undoes the light scheme used for the grab, so that later tests start from the normal
        // look.
        kittest::resetAppearance();
    }

    void largeImagesDecodeOnAWorker()
    {
        QImage big(600, 600, QImage::Format_RGB32);
        for (int y = 0; y < big.height(); ++y)
            for (int x = 0; x < big.width(); ++x)
                big.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        // BMP keeps pixels uncompressed, about 600 × 600 × 3 = 1.08 million bytes, which takes the
        // data past the inline limit checked next. A PNG of the same picture could be far smaller.
        const QByteArray bytes = librarytest::encoded(big, "BMP");
        QVERIFY(bytes.size() > KippetImage::inlineDecodeLimit);

        KippetImage image;
        // Attached before the data is set, so the signal can't be missed.
        QSignalSpy changed(&image, &KippetImage::imageChanged);
        image.setData(bytes);
        QVERIFY(image.image().isNull()); // not yet
        QVERIFY(changed.wait(5000));
        QCOMPARE(image.image().size(), QSize(600, 600));

        // Newer bytes win over a decode still running.
        image.setData(QByteArray(bytes).append("x"));
        // The byte appended above makes that data differ from what is already shown, so it counts
        // as a new picture. These bytes replace it straight away, without waiting for its decode.
        image.setData(QByteArray("no image"));
        // Gives the outdated decode time to finish; its result must be dropped and not appear
        // late.
        QTest::qWait(300);
        QVERIFY(image.image().isNull());
    }

    void pictures()
    {
        QWidget gallery;
        gallery.setFixedWidth(320);
        auto *column = new QVBoxLayout(&gallery);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        // Each bar gets its own state built from a copy of the facts, so changing a variable
        // afterwards doesn't alter bars already added.
        const auto add = [&](SyncStatusFacts facts) {
            column->addWidget(new SidebarSyncStatus(new FixedFacts(facts), false));
        };

        SyncStatusFacts upToDate;
        upToDate.lastSyncedAt = kSynced;
        add(upToDate);
        add(SyncStatusFacts{});
        SyncStatusFacts syncing = upToDate;
        syncing.isWorking = true;
        add(syncing);
        SyncStatusFacts scanning = upToDate;
        scanning.hasPurchaseTask = true;
        scanning.purchaseProgress = scan(3, 12);
        // Long enough to wrap, so the picture shows a bar with a two-line detail.
        scanning.purchaseProgress->appName = QStringLiteral("A Very Long App Name That Needs Two Lines To Show");
        add(scanning);
        SyncStatusFacts apple = upToDate;
        apple.hasActivationTask = true;
        add(apple);
        SyncStatusFacts hidden = upToDate;
        hidden.isSyncingVisibility = true;
        add(hidden);
        SyncStatusFacts waiting = upToDate;
        waiting.waitingCount = 4;
        add(waiting);
        SyncStatusFacts failed = waiting;
        // The facts are copied from `waiting`, so the count must go back to 0; otherwise the
        // status would read "4 waiting to sync" instead of the failure text.
        failed.waitingCount = 0;
        failed.errorMessage = QStringLiteral("The Wharfen service could not be reached. Check your connection and try "
                                             "again; your changes are kept on this Mac until then.");
        add(failed);
        // The same facts as the first bar, with the second argument true, so the two looks can be
        // compared in one picture.
        column->addWidget(new SidebarSyncStatus(new FixedFacts(upToDate), true));
        gallery.adjustSize();

        const QImage picture = librarytest::savePictures(&gallery, QStringLiteral("sync-status"));
        QVERIFY(!picture.isNull());
    }
};

QTEST_MAIN(TestSyncStatus)
#include "tst_syncstatus.moc"
