/*
 * Checks what a sidebar row says, how tall it is and what its delegate does while drawing. The
 * content tests turn a product and a fixed time into a SidebarRowContent and compare its visible
 * and spoken parts. The height test asks a delegate without a controller for row sizes. The
 * remaining tests put products into a RowList, a real list view with the delegate installed,
 * because icon loads and countdown ticks start only when rows are painted. Activation waits are
 * measured from kNow throughout.
 */
#include "LibraryPictures.h"

#include "platform/time/DateTime.h"
#include "sync/WharfenSyncController.h"
#include "sync/icons/WharfenIconStore.h"
#include "tests/sync/SyncFixture.h"
#include "views/library/ProductIcon.h"
#include "views/library/SidebarRow.h"
#include "kit/KippetTheme.h"

#include <QBuffer>
#include <QTimeZone>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;

namespace {

// Noon UTC, so a wait of 40 minutes ends at 12:40 in the expected texts.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

WharfenPromoPool pool(const QString &id, const QString &name, qint64 total, qint64 available)
{
    WharfenPromoPool p;
    p.id = id;
    p.name = name;
    p.summary.total = total;
    p.summary.available = available;
    return p;
}

WharfenPromoProduct product(const QString &name, QList<WharfenPromoPool> offers = {})
{
    WharfenPromoProduct p;
    // The id comes from the name, lowercased and without spaces: "Old Harbour" becomes
    // "app-oldharbour". Tests look up icon tasks by this id, and two products with the same name
    // would share it.
    p.id = "app-" + name.toLower().remove(u' ');
    p.name = name;
    p.appStoreId = "1234567890";
    p.offers = std::move(offers);
    return p;
}

// A free App Store app known to sell no in-app purchases.
WharfenPromoProduct freeApp(const QString &name)
{
    WharfenPromoProduct p = product(name);
    // One hour before kNow. The same time and App Store id go into both the purchase check and the
    // price check, and the id is the one product() sets.
    const QString checked = datetime::formatInternetDateTime(kNow.addSecs(-3600));
    p.purchaseAvailability = WharfenPurchaseAvailability{
        "none", checked, QString("1234567890"), false, std::nullopt,
        WharfenDownloadPricing{"free", checked, QString("1234567890"), false, std::nullopt}};
    return p;
}

// An offer whose codes Apple activates within the next `minutes`.
WharfenPromoPool activating(qint64 minutes)
{
    // All 50 codes are available in the summary, yet the verification below holds a batch that is
    // still activating. The chip comes from that batch, the count from the summary.
    WharfenPromoPool p = pool("offer-new", "Launch week", 50, 50);
    WharfenAppleBatchVerification batch;
    batch.scope = "batchMetadata";
    batch.status = "activating";
    batch.batchId = "6712345678";
    // Stored as text, like a service answer: 40 minutes gives 12:40 UTC on kNow's day.
    batch.activationEndsAt = datetime::formatInternetDateTime(kNow.addSecs(minutes * 60));
    p.appleVerification = WharfenAppleOfferVerification{"batchMetadata", "unverified", std::nullopt, 50, 0, 50,
                                                        {batch}, false};
    return p;
}

QByteArray iconBytes()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 64, 64);
    gradient.setColorAt(0, QColor(0xFF8A00));
    gradient.setColorAt(1, QColor(0xE52E71));
    painter.fillRect(image.rect(), gradient);
    // The painter has to let go of the image before the image is encoded.
    painter.end();
    return librarytest::encoded(image);
}

// A list of rows as the sidebar shows them.
struct RowList {
    QListView view;
    QStandardItemModel model;
    SidebarRowDelegate *delegate;

    RowList(WharfenSyncController *sync, const QList<WharfenPromoProduct> &products)
        : delegate(new SidebarRowDelegate(sync, &view))
    {
        // Without this the chip would depend on the real time, and the fixed activation ends would
        // soon lie in the past.
        delegate->setClock([] { return kNow; });
        for (const WharfenPromoProduct &p : products) {
            auto *item = new QStandardItem;
            // The delegate reads the whole product from this role; the item has no text of its
            // own.
            item->setData(QVariant::fromValue(p), SidebarRowDelegate::productRole);
            model.appendRow(item);
        }
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.setFrameShape(QFrame::NoFrame);
        // Rows differ in height with status line, chip and wrapping, so the view must ask for each
        // size instead of reusing the first.
        view.setUniformItemSizes(false);
        view.setFixedWidth(320);
        // Rows take the viewport's width, as in the sidebar: no sideways scrolling.
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lays the rows out again when the view is resized, which the tests do after filling it.
        view.setResizeMode(QListView::Adjust);
        kippet::kit::useKitPalette(&view);
        view.viewport()->setAutoFillBackground(true);
    }

    // Adds up the delegate's size hints. Wrapped names make these depend on the view's width, so
    // the sum holds only for the width at the time of the call.
    int contentHeight() const
    {
        int height = 0;
        for (int r = 0; r < model.rowCount(); ++r)
            height += view.sizeHintForRow(r);
        return height;
    }
};

} // namespace

Q_DECLARE_METATYPE(WharfenPromoProduct)

class TestSidebarRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Fixes the digit grouping in "1,234 left" and the 12-hour clock in "12:40 PM".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Ready times are read in the system's zone.
        qputenv("TZ", "UTC");
    }

    void statusLine_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("free");
        QTest::addColumn<QString>("line");
        // With both flags set, the line is a shortened mix and not the two single texts joined.
        QTest::newRow("hidden and free") << true << true << "Hidden \u00b7 Free app, no purchases";
        QTest::newRow("hidden") << true << false << "Hidden in Kippet";
        QTest::newRow("free") << false << true << "Free app \u00b7 No in-app purchases";
        QTest::newRow("neither") << false << false << "";
    }
    void statusLine()
    {
        QFETCH(bool, hidden);
        QFETCH(bool, free);
        QFETCH(QString, line);
        // No line and an empty line compare as equal here.
        QCOMPARE(sidebarStatusLine(hidden, free).value_or(QString()), line);
    }

    void content_data()
    {
        QTest::addColumn<WharfenPromoProduct>("app");
        QTest::addColumn<bool>("larger");
        QTest::addColumn<bool>("starred");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("trailing");
        QTest::addColumn<QString>("countLine");
        QTest::addColumn<bool>("chip");
        QTest::addColumn<QString>("spoken");

        WharfenPromoProduct starredHiddenFree = freeApp("Pebble");
        starredHiddenFree.isStarred = true;
        starredHiddenFree.isHiddenInKippet = true;
        QTest::newRow("starred, hidden, free")
            << starredHiddenFree << false << true << "Hidden \u00b7 Free app, no purchases" << false << "" << false
            << "Pebble, Starred in Wharfen, Hidden \u00b7 Free app, no purchases, No promo codes";

        // The flags are optional in the data. This row and the next show that false reads just
        // like a flag that was never set.
        WharfenPromoProduct flagsFalse = product("Tidepool", {pool("o1", "Spring", 40, 12)});
        flagsFalse.isStarred = false;
        flagsFalse.isHiddenInKippet = false;
        QTest::newRow("flags absent") << product("Tidepool", {pool("o1", "Spring", 40, 12)}) << false << false << ""
                                      << true << "" << false << "Tidepool, Spring";
        QTest::newRow("flags false") << flagsFalse << false << false << "" << true << "" << false << "Tidepool, Spring";
        // With no codes left, the spoken summary says "0 of 40 left" in place of the offer's name,
        // and larger text adds no count line for it.
        QTest::newRow("no codes") << product("Dune", {pool("o1", "Spring", 40, 0)}) << true << false << "" << false
                                  << "" << false << "Dune, 0 of 40 left";
        // Larger text moves the count from the row's end to a line of its own, and only then is
        // the count spoken too.
        QTest::newRow("larger text")
            << product("Tidepool", {pool("o1", "Spring", 2000, 1234)}) << true << false << "" << false << "1,234 left"
            << false << "Tidepool, Spring, 1,234 left";
        // The chip is read with its own label, not its hint.
        QTest::newRow("activation wait")
            << product("Fjord", {activating(40)}) << false << false << "" << true << "" << true
            << "Fjord, Launch week, Codes activating. About 40 minutes left, ready around 12:40\u202fPM.";
        QTest::newRow("activation wait, larger text")
            << product("Fjord", {activating(1)}) << true << false << "" << false << "50 left" << true
            << "Fjord, Launch week, 50 left, Codes activating. About 1 minutes left, ready around 12:01\u202fPM.";
        // The batch is activating here as well, but 90 minutes is beyond the window for a chip, so
        // the row looks like any other.
        QTest::newRow("wait too far off") << product("Fjord", {activating(90)}) << false << false << "" << true << ""
                                          << false << "Fjord, Launch week";
    }
    void content()
    {
        QFETCH(WharfenPromoProduct, app);
        QFETCH(bool, larger);
        QFETCH(bool, starred);
        QFETCH(QString, status);
        QFETCH(bool, trailing);
        QFETCH(QString, countLine);
        QFETCH(bool, chip);
        QFETCH(QString, spoken);
        // Everything compared below comes from this one value; kNow is passed in, so no clock is
        // involved.
        const SidebarRowContent c = sidebarRowContent(app, kNow, larger);
        QCOMPARE(c.starred, starred);
        QCOMPARE(c.statusLine.value_or(QString()), status);
        QCOMPARE(c.showsTrailingCount(), trailing);
        // The count text is compared only when it has its own line. For a trailing count the row
        // expects an empty string.
        QCOMPARE(c.showsCountLine() ? c.countText + " left" : QString(), countLine);
        QCOMPARE(c.activationEnd.has_value(), chip);
        QCOMPARE(c.nameLines(), larger ? 4 : 2);
        QCOMPARE(c.summaryLines(), larger ? 3 : 1);
        QCOMPARE(c.accessibleText(kNow), spoken);
        QCOMPARE(c.accessibleHint(), chip ? QStringLiteral("Estimated Apple activation wait") : QString());
    }

    // Rows are measured for their content: a second status line, the
    // chip and larger text make them taller, never shorter than the icon.
    void rowHeights()
    {
        // With no controller and no parent, only the measuring is exercised.
        SidebarRowDelegate delegate(nullptr, nullptr);
        delegate.setClock([] { return kNow; });
        delegate.setLargerText(false);
        // The baseline: one offer, no status line, no chip, at the same width of 300 as the other
        // measurements.
        const int plain = delegate.rowSize(product("Tidepool", {pool("o1", "Spring", 40, 12)}), 300).height();
        // 38 is the icon's side, so a plain row is at least 44 high.
        QVERIFY(plain >= 38 + 6);
        const int withChip = delegate.rowSize(product("Fjord", {activating(40)}), 300).height();
        QVERIFY(withChip > plain);
        const QString longName = "A Very Long App Name That Will Not Fit On A Single Line Of The Sidebar At All Ever";
        const int wrapped = delegate.rowSize(product(longName), 300).height();
        delegate.setLargerText(true);
        // The name, width and product are the same as for `wrapped`; only the text size differs,
        // which also raises the name's limit from 2 lines to 4.
        QVERIFY(delegate.rowSize(product(longName), 300).height() > wrapped);
    }

    // Drawing a row starts its icon's load; the countdown ticks while a
    // chip is drawn and stops once none is.
    void delegateLoadsIconsAndTicksCountdowns()
    {
        SyncFixture f;
        f.controller->setSession(f.session());
        RowList list(f.controller.get(), {product("Fjord", {activating(40)}), product("Tidepool")});
        list.view.resize(320, 200);
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        // Tasks are created by painting, which may come after the window is exposed, so the first
        // one is waited for.
        QTRY_VERIFY(list.delegate->iconTask("app-fjord") != nullptr);
        QVERIFY(list.delegate->iconTask("app-tidepool") != nullptr);
        // The product built here has no offers while the one in the list has one. Equal keys mean
        // that a change of offers does not restart an icon's load.
        QCOMPARE(list.delegate->iconTask("app-fjord")->key(), f.controller->iconTaskID(product("Fjord")));
        QVERIFY(list.delegate->isTickingCountdowns());

        list.model.removeRow(0);
        // The delegate isn't told directly that the chip is gone; ticking ends some time after the
        // removal, so the test allows it 5 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!list.delegate->isTickingCountdowns(), 5000);
    }

    void pictures()
    {
        SyncFixture f;
        const auto session = f.session();
        f.controller->setSession(session);

        WharfenPromoProduct withIcon = product("Tidepool Tracker", {pool("o1", "Spring month free", 300, 250)});
        withIcon.isStarred = true;
        WharfenPromoProduct hidden = product("Old Harbour", {pool("o1", "Launch", 40, 3), pool("o2", "Team", 10, 2)});
        hidden.isHiddenInKippet = true;
        WharfenPromoProduct free = freeApp("Pebble Puzzle");
        WharfenPromoProduct chip = product("Fjord", {activating(40)});
        WharfenPromoProduct longName = product("Mountain Weather and Avalanche Forecasts for Backcountry Skiers",
                                               {pool("o1", "Winter", 100, 1234)});
        // Raises the total above the 1234 available codes, since pool() was given a total of only
        // 100.
        longName.offers[0].summary.total = 5000;
        WharfenPromoProduct emoji = product("\U0001F96D Mango Market", {pool("o1", "Launch", 20, 0)});
        // Only the first row has a cached icon; the others show the letter tile. The key has to
        // use the session the controller was given above.
        f.controller->setIconCache({{WharfenIconStore::memoryKey(session, withIcon.id), iconBytes()}});

        const QList<WharfenPromoProduct> rows{withIcon, hidden, free, chip, longName, emoji};
        for (const bool larger : {false, true}) {
            // A new list for each text size, so no heights or painted state carry over from the
            // previous pass.
            RowList list(f.controller.get(), rows);
            list.delegate->setLargerText(larger);
            list.view.resize(320, list.contentHeight() + 4);
            list.view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&list.view));
            // Measured again because the first sum was taken before the view was shown and laid
            // out; the height must fit the rows as they are now, or the picture would cut some
            // off.
            list.view.resize(320, list.contentHeight() + 4);
            list.view.setCurrentIndex(list.model.index(0, 0));
            // Selects the first row so that the picture also covers the highlighted look.
            list.view.selectionModel()->select(list.model.index(0, 0), QItemSelectionModel::Select);
            const QImage picture =
                librarytest::savePictures(&list.view, larger ? QStringLiteral("sidebar-rows-larger-text")
                                                             : QStringLiteral("sidebar-rows"));
            QVERIFY(!picture.isNull());
        }
    }
};

QTEST_MAIN(TestSidebarRow)
#include "tst_sidebarrow.moc"
