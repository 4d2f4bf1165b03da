/*
 * Drives the sidebar's app list through real widgets, with a fake service answering in place of
 * the real one. Each test builds a SidebarFixture, loads a catalog into it and puts an AppListView
 * over the fixture's window and environment. It then acts by mouse, keyboard or direct button
 * clicks. Results are read back from the view's model, from the window's selected product and from
 * the fixture's counters, so both the display and the state behind it are checked. Loading must
 * finish before rows are compared, which is why the tests wait on the controller first or use
 * makeReady. Pictures of the main states are rendered along the way.
 */
#include "platform/time/DateTime.h"
#include "tests/support/FakeWharfenService.h"
#include "tests/support/ScreenImages.h"
#include "tests/views/sidebar/SidebarFixture.h"
#include "views/library/FilterMenu.h"
#include "views/library/SidebarSyncStatusBar.h"
#include "views/sidebar/AppListModel.h"
#include "views/sidebar/AppListView.h"

#include "kit/KippetContentUnavailable.h"

#include <QAccessible>
#include <QActionGroup>
#include <QApplication>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QToolButton>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>

using namespace kippet;
using namespace kippet::sidebar;
using namespace kippet::sidebartest;

namespace {

// Folder name handed to renderScreen for each picture these tests take.
const QString picturesFolder = QStringLiteral("views/sidebar");

// Pads the number to three digits, so 7 gives "App 007". The fixed width lets a search for "app
// 01" match just 010 to 019 and not 001 or 101.
QString appName(int i)
{
    return QStringLiteral("App %1").arg(i, 3, 10, QLatin1Char('0'));
}

// 200 live apps: every 5th starred, every 7th hidden, every 3rd without
// codes; app 150 has an offer "Northern Lights".
QList<WharfenPromoProduct> twoHundredApps()
{
    // The expected counts in searchFilterSelectHideOverTheService follow from these modulo rules,
    // so changing one means recounting there.
    QList<WharfenPromoProduct> apps;
    for (int i = 0; i < 200; ++i) {
        // App 150 is the sole app with this offer name, and its app name lacks the word, so a hit
        // on it proves that offer names are searched.
        const QStringList offers = i == 150 ? QStringList{QStringLiteral("Northern Lights")}
                                            : QStringList{QStringLiteral("Launch week"), QStringLiteral("Press")};
        WharfenPromoProduct app = namedApp(QStringLiteral("p%1").arg(i), appName(i), offers, i % 3 == 0 ? 0 : 12);
        app.isStarred = i % 5 == 0;
        // Multiples of 7 from 0 to 196 make 29 hidden apps. Six of them (0, 35, 70, 105, 140 and
        // 175) are starred as well, so they must be subtracted when starred rows are counted.
        app.isHiddenInKippet = i % 7 == 0;
        apps.append(app);
    }
    // A name far too long for a 320 pixel sidebar, to test the row width. It also makes p1 the one
    // app that typing "tide" can reach.
    apps[1].name = QStringLiteral("Tidepool Tracker \u2014 Marine Weather, Tides & Surf Forecasts for Every Coast");
    return apps;
}

// Product IDs in row order. Rows that carry no product ID, such as the section heading, are
// skipped, so the result can be shorter than rowCount().
QStringList shownIDs(const AppListView &view)
{
    QStringList ids;
    for (int row = 0; row < view.model()->rowCount(); ++row) {
        const QVariant id = view.model()->index(row).data(AppListModel::productIDRole);
        if (id.isValid())
            ids.append(id.toString());
    }
    return ids;
}

// Offer management as the application hands it in: one item per action,
// a plain dialog for the sheets.
SidebarSlots recordingSlots(QList<WharfenOfferActionRequest> *sheets)
{
    // The sheets pointer is captured as it is, so the caller's list must outlive the view that
    // uses these slots. The tests declare the list before the view, which destroys it after.
    SidebarSlots parts;
    parts.offers.offerMenu = [](QMenu *menu, const WharfenPromoPool &, const OptionalText &reason,
                                OfferManagementSlots::Select select) {
        for (WharfenOfferAction action : {WharfenOfferAction::edit, WharfenOfferAction::personalRedeem}) {
            QAction *item = menu->addAction(offerActionRawValue(action));
            // A reason disables only the personalRedeem item; edit stays enabled either way.
            item->setEnabled(action != WharfenOfferAction::personalRedeem || !reason);
            // The lambda copies select and action because it runs after offerMenu has returned.
            // Using the menu as context ends the connection when the menu is destroyed.
            QObject::connect(item, &QAction::triggered, menu, [select, action] { select(action); });
        }
    };
    parts.offers.actionSheet = [sheets](WharfenSyncController &, const WharfenPromoProduct &,
                                        const WharfenOfferActionRequest &request, QWidget *parent) -> QDialog * {
        // Records the request before the dialog is made, so a test can check which offer was asked
        // for without any real sheet content.
        sheets->append(request);
        return new QDialog(parent);
    };
    return parts;
}

// Finds a direct entry of the menu by its exact text, without looking into submenus. Gives null
// when no entry matches.
QAction *actionTitled(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// The app's first offer with Apple activating its codes until `end`.
WharfenPromoProduct activatingApp(const QString &id, const QString &name, const QDateTime &end)
{
    // A single offer name is passed so that offers[0] exists for the verification set below.
    WharfenPromoProduct app = namedApp(id, name, {QStringLiteral("Launch week")}, 50);
    WharfenAppleBatchVerification batch;
    batch.scope = QStringLiteral("batchMetadata");
    batch.status = QStringLiteral("activating");
    batch.batchId = QStringLiteral("6712345678");
    // The end time is stored as text, as the batch field holds it, so the view has to work out the
    // remaining minutes from that text and its clock.
    batch.activationEndsAt = datetime::formatInternetDateTime(end);
    app.offers[0].appleVerification = WharfenAppleOfferVerification{
        QStringLiteral("batchMetadata"), QStringLiteral("unverified"), std::nullopt, 50, 0, 50, {batch}, false};
    return app;
}

// What a screen reader hears for the list's row of `productID`.
QString spokenRow(const AppListView &view, const QString &productID, QAccessible::Text part)
{
    // Goes through the accessibility interface rather than the model alone, since that is what
    // assistive tools query. The model's accessible text only serves to find the right child, so
    // two rows with equal text would both resolve to the first.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.listView());
    const QModelIndex index = view.model()->indexOf(productID);
    const QString name = index.data(Qt::AccessibleTextRole).toString();
    for (int i = 0; list && i < list->childCount(); ++i) {
        QAccessibleInterface *row = list->child(i);
        if (row && row->text(QAccessible::Name) == name)
            return row->text(part);
    }
    // A readable marker instead of an empty string, so a missing row cannot pass for a row with an
    // empty description.
    return QStringLiteral("(no such row)");
}

} // namespace

// Qt Test runs the private slots in order of declaration, with initTestCase once before the rest.
// Every test builds its own fixture, so none depends on data left by another.
class TestSidebarView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The expected texts hold "1,234" and a 12-hour time with PM, which would differ under
        // another default locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC"); // ready times are read in the system's zone
    }

    // A row is read as it is drawn: at larger text with its "N left" line,
    // while Apple activates its codes with the chip's own words, the chip's
    // hint as the row's description.
    void rowsAreReadAsDrawn_data()
    {
        // Qt Test pairs this function with the test by its _data suffix. Values in each row must
        // follow the order and types of these columns.
        QTest::addColumn<bool>("larger");
        QTest::addColumn<QString>("productID");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("hint");
        QTest::newRow("standard text") << false << "tide" << "Tidepool, Spring" << "";
        QTest::newRow("larger text") << true << "tide" << "Tidepool, Spring, 1,234 left" << "";
        // The test's clock stands at 12:00 UTC and the activation ends 2400 seconds later, hence
        // 40 minutes and 12:40. The time is written with a narrow no-break space before PM, which
        // the comparison needs exactly.
        QTest::newRow("activation wait")
            << false << "fjord"
            << "Fjord, Launch week, Codes activating. About 40 minutes left, ready around 12:40\u202fPM."
            << "Estimated Apple activation wait";
        QTest::newRow("activation wait, larger text")
            << true << "fjord"
            << "Fjord, Launch week, 50 left, Codes activating. About 40 minutes left, ready around 12:40\u202fPM."
            << "Estimated Apple activation wait";
    }
    void rowsAreReadAsDrawn()
    {
        QFETCH(bool, larger);
        QFETCH(QString, productID);
        QFETCH(QString, spoken);
        QFETCH(QString, hint);
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        SidebarFixture f;
        const QList<WharfenPromoProduct> apps{
            namedApp(QStringLiteral("tide"), QStringLiteral("Tidepool"), {QStringLiteral("Spring")}, 1234),
            activatingApp(QStringLiteral("fjord"), QStringLiteral("Fjord"), now.addSecs(40 * 60))};
        // The answer must be in place before signing in, as signing in starts the load that asks
        // for it.
        f.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer(apps)));
        f.signInNow();
        // Loading is asynchronous, so both waits come before the view is built: first for the
        // products, then for the controller to finish its work.
        QTRY_COMPARE(f.controller->products().size(), 2);
        QTRY_VERIFY(!f.controller->isWorking());

        QList<WharfenOfferActionRequest> sheets;
        AppListView view(new AppListState(f.window.get(), f.environment()), recordingSlots(&sheets));
        // Model and delegate each have a clock. Both are pinned to the same moment, otherwise the
        // remaining minutes would drift with the real time.
        view.model()->setClock([now] { return now; });
        view.delegate()->setClock([now] { return now; });
        view.delegate()->setLargerText(larger);
        view.resize(320, 400);
        view.show();
        // Rows are queried only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(spokenRow(view, productID, QAccessible::Name), spoken);
        QCOMPARE(spokenRow(view, productID, QAccessible::Description), hint);
    }

    void searchFilterSelectHideOverTheService()
    {
        SidebarFixture f;
        const QList<WharfenPromoProduct> apps = twoHundredApps();
        f.catalog().byDefault(testsupport::FakeWharfenService::json(synctest::catalogAnswer(apps)));
        f.signInNow();
        QTRY_COMPARE(f.controller->products().size(), 200);
        QTRY_VERIFY(!f.controller->isWorking());

        QList<WharfenOfferActionRequest> sheets;
        AppListView view(new AppListState(f.window.get(), f.environment()), recordingSlots(&sheets));
        view.resize(320, 720);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Hidden apps (every 7th) are left out; the section row heads the list.
        QCOMPARE(view.model()->rowCount(), 200 - 29 + 1);
        QVERIFY(!view.model()->flags(view.model()->index(0)).testFlag(Qt::ItemIsSelectable));
        QVERIFY(!view.listView()->horizontalScrollBar()->isVisible());
        // p1 has the longest name, so it is the row most likely to push past the viewport.
        QVERIFY(view.listView()->visualRect(view.model()->indexOf(QStringLiteral("p1"))).width()
                <= view.listView()->viewport()->width());
        // The sync status bar spans the sidebar from edge to edge.
        QCOMPARE(view.syncStatus()->geometry().left(), 0);
        QCOMPARE(view.syncStatus()->width(), view.width());

        // Select by clicking, move with the arrow keys.
        const QModelIndex first = view.model()->indexOf(QStringLiteral("p2"));
        // The click goes to the viewport, which receives a scroll area's mouse events and whose
        // coordinates visualRect uses. Key presses go to the list itself.
        QTest::mouseClick(view.listView()->viewport(), Qt::LeftButton, {},
                          view.listView()->visualRect(first).center());
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p2")));
        QTest::keyClick(view.listView(), Qt::Key_Down);
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p3")));
        testsupport::renderScreen(&view, picturesFolder, QStringLiteral("sidebar"));

        // Search by app name, then by an offer's name.
        QTest::keyClicks(view.searchField(), QStringLiteral("app 01"));
        // "App 010" to "App 019" match, and p14 is absent because 14 is a multiple of 7 and so
        // hidden.
        QCOMPARE(shownIDs(view), QStringList({"p10", "p11", "p12", "p13", "p15", "p16", "p17", "p18", "p19"}));
        QCOMPARE(f.window->selectedProductID(), std::nullopt); // p3 dropped out
        view.searchField()->clear();
        // Typed in capitals against "Northern Lights", so this also checks that case is ignored.
        QTest::keyClicks(view.searchField(), QStringLiteral("NORTHERN"));
        QCOMPARE(shownIDs(view), QStringList({"p150"}));
        testsupport::renderScreen(&view, picturesFolder, QStringLiteral("sidebar-search"));
        view.searchField()->clear();

        // The star filter from the filter menu; the active-filter row shows.
        for (QAction *action : view.filterMenu()->starGroup()->actions())
            if (action->text() == QStringLiteral("Starred"))
                action->trigger();
        // Of 40 starred apps 6 are hidden, which leaves 34: the star filter does not bring hidden
        // apps back.
        QCOMPARE(shownIDs(view).size(), 40 - 6);
        QVERIFY(view.filterRow()->isVisible());
        QCOMPARE(view.filterSummaryLabel()->text(), QStringLiteral("Starred"));
        testsupport::renderScreen(&view, picturesFolder, QStringLiteral("sidebar-filtered"));
        view.clearFiltersButton()->click();
        QVERIFY(!view.filterRow()->isVisible());
        // 171 visible apps plus the section row, the same count as before filtering.
        QCOMPARE(view.model()->rowCount(), 172);

        // Type-to-search in the list, then Shift+F10 opens the row's menu.
        view.listView()->setFocus();
        QTest::keyClicks(view.listView(), QStringLiteral("tide"));
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p1")));
        // Lets the list's type-to-search interval run out. Without the pause the next keys would
        // extend "tide" instead of starting a new search.
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(view.listView(), QStringLiteral("app 002"));
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p2")));
        QTest::keyClick(view.listView(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(view.contextMenu() && view.contextMenu()->isVisible());
        // The pointer is kept because the same menu is used again for hiding, after the offer
        // sheet has come and gone.
        QMenu *menu = view.contextMenu();
        QCOMPARE(actionTitled(menu, QStringLiteral("Clear All App Codes\u2026"))->isEnabled(), true);
        QMenu *offerMenu = actionTitled(menu, QStringLiteral("Launch week"))->menu();
        QVERIFY(offerMenu);
        testsupport::renderScreen(menu, picturesFolder, QStringLiteral("sidebar-row-menu"));
        testsupport::renderScreen(offerMenu, picturesFolder, QStringLiteral("sidebar-row-offer-menu"));
        offerMenu->hide();
        // Triggering the action directly needs no open submenu. It runs the select callback from
        // recordingSlots, and the view then asks actionSheet for a dialog, which adds the one
        // entry checked next.
        actionTitled(offerMenu, QStringLiteral("edit"))->trigger();
        QCOMPARE(sheets.size(), 1);
        QCOMPARE(sheets.first().pool.id, QStringLiteral("p2-o1"));
        QVERIFY(view.offerSheet() && view.offerSheet()->isVisible());
        view.offerSheet()->reject();
        // Rejecting the dialog must also clear the pending offer action in the state; the check
        // retries because that may happen a little later.
        QTRY_COMPARE(view.state()->offerAction(), std::nullopt);

        // Hide the selected app: the selection goes at once, the row after
        // the service took the change.
        actionTitled(menu, QStringLiteral("Hide App"))->trigger();
        menu->close();
        // Checked before settle(), so the selection has to be gone without waiting for the
        // service.
        QCOMPARE(f.window->selectedProductID(), std::nullopt);
        f.settle();
        QTRY_VERIFY(!shownIDs(view).contains(QStringLiteral("p2")));
        QCOMPARE(f.visibilitySends, 1);
        // The app stays in the controller's products at its old position, 2, and is merely marked
        // hidden.
        QVERIFY(f.coordinator()->isHidden(f.controller->products().at(2)));
        // Nothing waits to sync any more, and the sidebar says no otherwise.
        QVERIFY(f.coordinator()->state().visibility.isEmpty());
        QVERIFY(!view.visibilityNotice()->isVisible());
    }

    void picturesOfTheEmptyAndStagedSidebar()
    {
        SidebarFixture f;
        // An empty catalog with no filter and no search: neither of the two buttons has anything
        // to undo.
        f.makeReady({});
        AppListView empty(new AppListState(f.window.get(), f.environment()));
        empty.resize(320, 520);
        QCOMPARE(empty.emptyView()->titleLabel()->text(), AppListState::noAppsTitle);
        // The test never calls show() on this view, so isVisible() could not be relied on.
        // isVisibleTo() asks whether the button would appear if the view did.
        QVERIFY(!empty.emptyShowHiddenButton()->isVisibleTo(&empty));
        QVERIFY(!empty.emptyClearButton()->isVisibleTo(&empty));
        testsupport::renderScreen(&empty, picturesFolder, QStringLiteral("sidebar-empty"));

        WharfenPromoProduct hidden = namedApp(QStringLiteral("p1"), QStringLiteral("Beacon"), {QStringLiteral("A")});
        hidden.isHiddenInKippet = true;
        // The same fixture is loaded again while the view exists, so the view has to follow the
        // new catalog. One app is hidden and one has no codes, which gives each way of narrowing
        // the list something to leave out.
        f.makeReady({hidden, namedApp(QStringLiteral("p2"), QStringLiteral("Coral Notes"), {QStringLiteral("Spring")}),
                     namedApp(QStringLiteral("p3"), QStringLiteral("Tidepool"), {QStringLiteral("Winter")}, 0)});
        // Filter and search are set on the state rather than through widgets; the search field is
        // later found to hold "zzz", so the state reaches the field too.
        empty.state()->filters()->setPromos(KippetPromoFilter::withCodes);
        empty.state()->setSearch(QStringLiteral("zzz"));
        QCOMPARE(empty.emptyView()->titleLabel()->text(), AppListState::noMatchTitle);
        QVERIFY(empty.emptyShowHiddenButton()->isVisibleTo(&empty));
        QVERIFY(empty.emptyClearButton()->isVisibleTo(&empty));
        QTest::qWait(400); // the symbol's change of face
        testsupport::renderScreen(&empty, picturesFolder, QStringLiteral("sidebar-no-match"));
        // Clears the filters but leaves the search text, so the list needs the search emptied as
        // well before rows return.
        empty.emptyClearButton()->click();
        QCOMPARE(empty.searchField()->text(), QStringLiteral("zzz"));
        empty.searchField()->clear();
        // p3 has no codes, so its return shows that the withCodes filter is really gone. p1 is
        // still left out as hidden.
        QCOMPARE(shownIDs(empty), QStringList({"p2", "p3"}));

        // The files are staged under the signed-in identity's own workspace and member.
        const auto me = f.session().identity;
        f.stage(QStringLiteral("a.csv"), me.workspaceID, me.memberID, f.clock->now());
        f.stage(QStringLiteral("b.csv"), me.workspaceID, me.memberID, f.clock->now());
        QVERIFY(empty.stagedButton()->isVisibleTo(&empty));
        QCOMPARE(empty.stagedTitle()->text(), QStringLiteral("Finish 2 CSV imports"));
        f.window->setSelectedProductID(QStringLiteral("p2"));
        testsupport::renderScreen(&empty, picturesFolder, QStringLiteral("sidebar-staged"));
        // At the window's narrowest sidebar the notice's texts wrap, and the
        // notice grows to hold them rather than clipping the second line.
        const QSize before = empty.size();
        empty.resize(280, before.height());
        // Resizing only queues layout work for a view in this state. Delivering posted events and
        // activating the layout makes the label sizes current before they are measured.
        QCoreApplication::sendPostedEvents();
        empty.layout()->activate();
        // Each wrapping label is compared with the height its text needs at its present width;
        // labels that do not wrap are passed over.
        for (QLabel *label : empty.stagedButton()->findChildren<QLabel *>())
            if (label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        // Back to the former size, so the steps below do not run at the narrow width.
        empty.resize(before);

        // The notice opens the sheet; closing it clears the request.
        empty.stagedButton()->click();
        QVERIFY(empty.stagedSheet() && empty.stagedSheet()->isVisible());
        // One list entry for each of the two staged files.
        QCOMPARE(empty.stagedSheet()->list()->count(), 2);
        empty.stagedSheet()->closeButton()->click();
        QTRY_VERIFY(!empty.state()->showImports());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include follows because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSidebarView)
#include "tst_sidebarview.moc"
