/*
 * Checks the progress row of a purchase scan and the ideal width of the sidebar. Status line,
 * count, bar fraction and width are tested as plain functions over data rows. The row widget is
 * then driven by a FixedClock, so its time estimate changes only when a test moves the clock and
 * calls tick(). Every progress value is measured from the same start time, kStart.
 */
#include "LibraryPictures.h"

#include "views/library/PurchaseScanRow.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace kippet;

namespace {

const QDateTime kStart(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

WharfenPurchaseScanProgress progress(qint64 completed, qint64 total, qint64 with = 0, qint64 without = 0)
{
    return {completed, total, QStringLiteral("Tidepool"), with, without, kStart};
}

} // namespace

class TestPurchaseScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected texts are English, so the machine's own locale must not decide them.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void statusLine_data()
    {
        QTest::addColumn<WharfenPurchaseScanProgress>("progress");
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<QString>("line");

        QTest::newRow("nothing checked") << progress(0, 0) << qint64(10) << "Now: Tidepool";
        // Two checked apps are too few for an estimate: 90 s over 2 apps would give 6 minutes for
        // the other 8, but nothing is shown.
        QTest::newRow("two checked: no estimate") << progress(2, 10) << qint64(90) << "Now: Tidepool";
        // 90 s for 3 apps is 30 s each; the 7 left need 210 s, or 3.5 minutes, shown as 4.
        QTest::newRow("3 of 10 after 90 s")
            << progress(3, 10) << qint64(90) << "Now: Tidepool \u00b7 about 4 min left";
        // 2 s each for 7 apps is 14 s.
        QTest::newRow("3 of 10 after 6 s")
            << progress(3, 10) << qint64(6) << "Now: Tidepool \u00b7 under a minute left";
        // 60 s each with one app left is exactly 60 s, which already counts as a minute; "under"
        // needs less.
        QTest::newRow("exactly a minute left") << progress(3, 4) << qint64(180) << "Now: Tidepool \u00b7 about 1 min left";
        QTest::newRow("done") << progress(10, 10) << qint64(90) << "Now: Tidepool";
        // Once apps are sorted into with and without purchases, those counts replace the app's
        // name. 10 s each for 3 more apps is 30 s.
        QTest::newRow("found some") << progress(7, 10, 2, 5) << qint64(70)
                                    << "2 with purchases \u00b7 5 without \u00b7 under a minute left";
        WharfenPurchaseScanProgress unstarted = progress(5, 10);
        unstarted.startedAt.reset();
        QTest::newRow("no start time") << unstarted << qint64(70) << "Now: Tidepool";
    }
    void statusLine()
    {
        QFETCH(WharfenPurchaseScanProgress, progress);
        QFETCH(qint64, secondsLater);
        QFETCH(QString, line);
        QCOMPARE(purchaseScanStatusLine(progress, kStart.addSecs(secondsLater)), line);
    }

    void countAndBar_data()
    {
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("count");
        QTest::addColumn<double>("fraction");
        // A total of zero must give an empty bar, not a division by zero.
        QTest::newRow("empty scan") << qint64(0) << qint64(0) << "0 of 0" << 0.0;
        QTest::newRow("a third") << qint64(4) << qint64(12) << "4 of 12" << 1.0 / 3;
        // The count can run past the total; both the text and the bar are held at the total.
        QTest::newRow("late update") << qint64(41) << qint64(40) << "40 of 40" << 1.0;
    }
    void countAndBar()
    {
        QFETCH(qint64, completed);
        QFETCH(qint64, total);
        QFETCH(QString, count);
        QFETCH(double, fraction);
        QCOMPARE(purchaseScanCountText(progress(completed, total)), count);
        QCOMPARE(purchaseScanFraction(progress(completed, total)), fraction);
    }

    // The estimate moves with the clock, ticking only while the row shows.
    void estimateFollowsTheClock()
    {
        // Shared with the row, so moving it here moves the time the row reads.
        auto clock = std::make_shared<FixedClock>(kStart.addSecs(6));
        PurchaseScanProgressRow row(clock);
        row.resize(300, 60);
        row.setProgress(progress(3, 10));
        QCOMPARE(row.state()->statusLine(), "Now: Tidepool \u00b7 under a minute left");
        // Attached after setProgress(), so the spy counts only changes that come from ticking.
        QSignalSpy changed(row.state(), &PurchaseScanProgressState::changed);
        clock->set(kStart.addSecs(90));
        row.state()->tick();
        // The same 3 of 10 after 90 s instead of 6 s: 14 s left becomes 210 s.
        QCOMPARE(row.state()->statusLine(), "Now: Tidepool \u00b7 about 4 min left");
        QCOMPARE(changed.size(), 1);
        row.state()->tick(); // same text: no change
        QCOMPARE(changed.size(), 1);

        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QVERIFY(row.findChild<QTimer *>()->isActive());
        row.hide();
        QVERIFY(!row.findChild<QTimer *>()->isActive());
    }

    void idealWidth_data()
    {
        QTest::addColumn<std::optional<qreal>>("widest");
        QTest::addColumn<int>("width");
        QTest::newRow("no apps") << std::optional<qreal>() << 340;
        QTest::newRow("222 points") << std::optional<qreal>(222) << 340;
        // The rows fit a width of name plus 118, rounded up and kept within 340 and 560: 222 gives
        // 340, 300.2 gives 418.2 and so 419, and 500 would give 618.
        QTest::newRow("300.2 points") << std::optional<qreal>(300.2) << 419;
        QTest::newRow("500 points") << std::optional<qreal>(500) << 560;
    }
    void idealWidth()
    {
        QFETCH(std::optional<qreal>, widest);
        QFETCH(int, width);
        QCOMPARE(idealSidebarWidthFor(widest), width);
    }

    void idealWidthMeasuresTheWidestName()
    {
        QFont font;
        font.setPointSize(13);
        const QString longName = QString(40, u'W');
        // The widest name stands in the middle, so taking the first or last one would fail.
        const QStringList names{"a", longName, "bb"};
        const qreal widest = QFontMetricsF(font).horizontalAdvance(longName);
        QCOMPARE(idealSidebarWidth(names, font), idealSidebarWidthFor(widest));
        // No names gives the same 340 as no measured width.
        QCOMPARE(idealSidebarWidth({}, font), 340);
    }

    void pictures()
    {
        // 150 s for 5 apps is 30 s each, so the 7 left show as about 4 minutes beside the counts
        // of 2 and 3.
        PurchaseScanProgressRow row(std::make_shared<FixedClock>(kStart.addSecs(150)));
        row.setFixedWidth(280);
        row.setProgress(progress(5, 12, 2, 3));
        row.adjustSize();
        QVERIFY(!librarytest::savePictures(&row, QStringLiteral("purchase-scan-row")).isNull());
    }
};

QTEST_MAIN(TestPurchaseScan)
#include "tst_purchasescan.moc"
