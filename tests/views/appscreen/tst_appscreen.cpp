// One app's screen: the app it follows, the header's actions and the
// "Manage App" menu, the empty state, the staged batches, offer actions
// with redemption here, cards kept in place, the offer page on the
// navigation stack, placeholder sheets, and pictures.

#include "tests/support/ScreenImages.h"
#include "tests/sync/CycleFixture.h"
#include "tests/sync/HandoutFlow.h"
#include "tests/views/appscreen/AppScreenFixture.h"
#include "tests/views/shell/ShellFakes.h"

#include "kit/KippetButtons.h"
#include "kit/KippetSpinner.h"
#include "kit/KippetNavigationStack.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"
#include "views/handout/OfferPage.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QElapsedTimer>
#include <QScrollBar>

using namespace kippet;
using namespace kippet::appscreentest;
using appscreen::AppScreen;
using appscreen::AppScreenState;

namespace {

// An offer that the screen leaves out of its visible offers until a code of it is held on this
// device. An app with nothing but this one counts as having no offers.
WharfenPromoPool placeholderOffer()
{
    WharfenPromoPool offer;
    offer.id = QStringLiteral("default");
    offer.name = QStringLiteral("App Store Promo Code");
    offer.enabled = true;
    return offer;
}

// Disabled entries get " (off)" after their text, so a single list comparison checks the order,
// the wording and the enabled state of the whole menu.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->text() + (action->isEnabled() ? "" : " (off)"));
    return texts;
}

// App "p1" with 40 offers, offer-3 to offer-40 copies of its first one.
void appScreenLongList(ScreenDesk &d)
{
    // The app starts with two offers, so the 38 added here, for 3 to 40, make 40 in all. The
    // copies differ from the first offer only in id and name.
    WharfenPromoProduct product = d.product("p1");
    for (int i = 3; i <= 40; ++i) {
        WharfenPromoPool offer = product.offers[0];
        offer.id = QStringLiteral("offer-%1").arg(i);
        offer.name = QStringLiteral("Offer %1").arg(i);
        product.offers.append(offer);
    }
    d.replace(product);
}

QStringList stagedCaptions(const AppScreen &screen)
{
    // The captions come in the order in which the labels are found below the section, and
    // stagedRows() compares that order too.
    QStringList captions;
    for (QLabel *label : screen.stagedSection()->findChildren<QLabel *>("stagedCaption"))
        captions.append(label->text());
    return captions;
}

} // namespace

// The tests that show an app build their own ScreenDesk and declare it before the screen, so the
// screen is destroyed while the controller and the library it uses are still there. What carries
// over between tests belongs to the process: the default locale set in initTestCase(), and the
// application font, which largerText() puts back.
class AppScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected texts contain grouped numbers such as "1,200 codes", so the locale is fixed
    // before the first screen is made.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void followsTheLiveApp();
    void headerActions_data();
    void headerActions();
    void manageMenu();
    void placeholderOnlyApp();
    void stagedRows();
    void stagedRowStaysAcrossASave();
    void stagedCountFromAWorkerFollowsSaves();
    void stagedCaption();
    void offerActions();
    void redeemHere_data();
    void redeemHere();
    void cardsAreKeptInPlace();
    void longListBuildsCardsAsTheyShow();
    void cardsWithinReachAreBuilt();
    void offerLinkPushesThePage();
    void unsetPartsShowPlaceholders();
    void pictures();
    void largerText();
    void progressIsShown();
};

void AppScreenTest::followsTheLiveApp()
{
    ScreenDesk d;
    auto state = d.open("p1");
    WharfenPromoProduct renamed = d.product("p1");
    renamed.name = QStringLiteral("Pocket Atlas");
    renamed.isStarred = true;
    d.replace(renamed);
    // The state was opened before the rename, so this fails if it goes on showing the record it
    // was given.
    QCOMPARE(state->currentProduct().name, "Pocket Atlas");
    QVERIFY(state->isStarred());
    // While the list has no such app, the record it was opened with stands.
    d.sync().setProducts({d.product("p2")});
    // The name returns to "App p1" from the opening record, not to "Pocket Atlas", the last live
    // name seen. The two offers of that record return with it.
    QCOMPARE(state->currentProduct().name, "App p1");
    QCOMPARE(state->visibleOffers().size(), 2);
}

void AppScreenTest::headerActions_data()
{
    // appStoreId is used only in rows with paid set; the others leave the fixture's id alone. The
    // buttons are object names in the order in which headerActions() looks for them: import, App
    // Store Connect, generate, copy several.
    QTest::addColumn<QString>("app");
    QTest::addColumn<bool>("paid");
    QTest::addColumn<QString>("appStoreId");
    QTest::addColumn<bool>("savedCopy");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("two offers") << "p1" << false << "" << false
                                << QStringList{"generateCodes", "copySeveralOffers"};
    QTest::newRow("one offer") << "p2" << false << "" << false << QStringList{"generateCodes"};
    // A single offer gives nothing to copy together, yet a saved copy for the app brings the
    // button back.
    QTest::newRow("one offer, saved copy") << "p2" << false << "" << true
                                           << QStringList{"generateCodes", "copySeveralOffers"};
    QTest::newRow("paid without purchases") << "p2" << true << "222" << false
                                            << QStringList{"importAppCodes", "appStoreConnect"};
    // The App Store Connect button needs an id made of digits alone, so "id222" leaves only the
    // import.
    QTest::newRow("paid without purchases, id not all digits")
        << "p2" << true << "id222" << false << QStringList{"importAppCodes"};
    // Being paid without purchases replaces Generate Codes, while copying several offers still
    // depends on the number of offers.
    QTest::newRow("paid without purchases, two offers")
        << "p1" << true << "111" << false << QStringList{"importAppCodes", "appStoreConnect", "copySeveralOffers"};
}

void AppScreenTest::headerActions()
{
    QFETCH(QString, app);
    QFETCH(bool, paid);
    QFETCH(QString, appStoreId);
    QFETCH(bool, savedCopy);
    QFETCH(QStringList, buttons);
    ScreenDesk d;
    if (paid) {
        WharfenPromoProduct product = d.product(app);
        // The id is set before paidWithoutPurchases() copies it into the two checks. Set
        // afterwards, the checks would name a different app from the product.
        product.appStoreId = appStoreId;
        d.replace(d.paidWithoutPurchases(product));
    }
    if (savedCopy)
        d.sync().setMasterCopies({{app, handouttest::copyHolding(app, "offer-1", "h1", {"a"})}});
    appscreen::AppScreenSlots parts = d.slots();
    QList<QUrl> opened;
    // Records the links and reports them as accepted, in place of the desk's function that refuses
    // them. The capture is by reference, so the list is declared before the screen.
    parts.openURL = [&](const QUrl &url) {
        opened.append(url);
        return true;
    };
    AppScreen screen(*d.window, d.product(app), d.context(), parts);
    QStringList shown;
    for (QWidget *button : {static_cast<QWidget *>(screen.importButton()), static_cast<QWidget *>(screen.appStoreConnectButton()),
                            static_cast<QWidget *>(screen.generateButton()), static_cast<QWidget *>(screen.copySeveralButton())}) {
        // The screen itself is not shown in this test, so isVisible() would be false for all four
        // buttons. isVisibleTo() tells whether a button would show along with the screen.
        if (button->isVisibleTo(&screen))
            shown.append(button->objectName());
    }
    QCOMPARE(shown, buttons);
    if (buttons.contains("appStoreConnect")) {
        QTest::mouseClick(screen.appStoreConnectButton(), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        // The link has to carry the id from the row, which ties the button to this app and not
        // just to the site.
        QVERIFY(opened.first().toString().contains(appStoreId));
        QCOMPARE(screen.appStoreConnectButton()->toolTip(), AppScreenState::appStoreConnectHelp);
    }
    // Checked in all rows, including those where the button is hidden, since hiding a widget does
    // not disable it.
    QVERIFY(screen.copySeveralButton()->isEnabled());
    if (paid) {
        QVERIFY(screen.importButton()->isEnabled());
        QCOMPARE(screen.state()->emptyExplanation(), AppScreenState::paidAppEmptyText);
        // Without a ready account the import asks to sign in instead.
        d.sync().setHasLoadedCatalog(false);
        QVERIFY(!screen.importButton()->isEnabled());
        // A disabled button takes no click, so the state is asked directly. The request has to end
        // in the message and must not open the importer.
        screen.state()->openAppCodeImporter();
        QCOMPARE(d.window->importError(), KippetController::notReadyMessage);
        QVERIFY(!d.window->isImporterPresented());
    } else {
        QCOMPARE(screen.state()->emptyExplanation(), AppScreenState::emptyText);
    }
}

void AppScreenTest::manageMenu()
{
    ScreenDesk d;
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    // The menu is not popped up here. The signal is emitted by hand because the entries are
    // expected to be up to date once it has been handled.
    Q_EMIT screen.manageMenu()->aboutToShow();
    QCOMPARE(menuTexts(screen.manageMenu()),
             (QStringList{"Add Custom Code", "Sync Now", "Clear All App Codes\u2026"}));
    // Running work turns off syncing and clearing but still allows a custom code to be added.
    // Being signed out, tested further down, does the opposite.
    d.sync().setIsWorking(true);
    Q_EMIT screen.manageMenu()->aboutToShow();
    QCOMPARE(menuTexts(screen.manageMenu()),
             (QStringList{"Add Custom Code", "Sync Now (off)", "Clear All App Codes\u2026 (off)"}));
    d.sync().setIsWorking(false);
    d.sync().setSession(std::nullopt);
    Q_EMIT screen.manageMenu()->aboutToShow();
    QCOMPARE(menuTexts(screen.manageMenu()),
             (QStringList{"Add Custom Code (off)", "Sync Now", "Clear All App Codes\u2026"}));
}

void AppScreenTest::placeholderOnlyApp()
{
    ScreenDesk d;
    WharfenPromoProduct product = d.product("p3");
    product.offers = {placeholderOffer()};
    d.replace(product);
    // The screen gets the product with the placeholder alone, the same record that the
    // controller's list now holds.
    AppScreen screen(*d.window, product, d.context(), d.slots());
    QVERIFY(screen.state()->visibleOffers().isEmpty());
    QVERIFY(screen.emptyState()->isVisibleTo(&screen));
    QVERIFY(screen.cards().isEmpty());
    // With no codes in the offers there is nothing to clear. The total of 3 set at the end of the
    // test turns this round.
    QVERIFY(!screen.state()->clearAppCodesEnabled());
    QVERIFY(!screen.copySeveralButton()->isVisibleTo(&screen));
    QVERIFY(!screen.state()->isPaidAppWithoutPurchases());
    // A code of the placeholder held here makes it an offer to show.
    d.sync().setHandoffs({cycletest::handoff("h1", "p3", "default", {"a"})});
    // The screen already exists, so this card can only come from the controller's change. The
    // hand-off names the offer "default", which is the placeholder's own id.
    QCOMPARE(screen.cards().size(), 1);
    QVERIFY(!screen.emptyState()->isVisibleTo(&screen));
    // Codes in any offer allow clearing.
    product.offers.first().summary.total = 3;
    // The product is the test's own copy, so the new total reaches the state only when the live
    // app is replaced.
    d.replace(product);
    QVERIFY(screen.state()->clearAppCodesEnabled());
}

void AppScreenTest::stagedRows()
{
    // Eight batches are staged and four are expected as rows: two staged by this member for App
    // Store id 111, and two published into p1 but still pending. Another member's, another
    // workspace's and another app's batches are left out, and so is the one that is published with
    // nothing pending.
    ScreenDesk d;
    d.stage("Review me", 1200);
    d.stage("Sending", 3, "111", true);
    d.stage("Other member", 5, "111", false, {}, "someone-else");
    d.stage("Other workspace", 5, "111", false, "other-workspace");
    d.stage("Other app", 5, "222");
    PromoOffer *done = d.stage("Published", 5);
    d.publish(done, "p1", "offer-1");
    PromoOffer *pending = d.stage("Published, pending", 4);
    d.publish(pending, "p1", "offer-2");
    // publish() has just cleared this flag. Setting it again makes a batch that has its place on
    // the service but is still waiting to be sent.
    pending->setPublicationPending(true);
    d.context()->save();
    // A batch published into this app whose App Store id it does not carry.
    PromoOffer *elsewhere = d.stage("Matched by product", 2, "999");
    d.publish(elsewhere, "p1", "offer-1");
    elsewhere->setPublicationPending(true);
    d.context()->save();

    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    QVERIFY(screen.stagedSection()->isVisibleTo(&screen));
    // The rows follow the order of staging. The pending flag picks the wording: without it a batch
    // asks for review, with it the batch waits to be sent. The counts are those of the codes that
    // stage() created.
    QCOMPARE(stagedCaptions(screen), (QStringList{"1,200 codes \u00B7 Review and import",
                                                  "3 codes \u00B7 Waiting to send to Wharfen",
                                                  "4 codes \u00B7 Waiting to send to Wharfen",
                                                  "2 codes \u00B7 Waiting to send to Wharfen"}));
    // A row opens the publish sheet of its batch.
    QSignalSpy publish(screen.state(), &AppScreenState::publishRequested);
    auto rows = screen.stagedSection()->findChildren<QAbstractButton *>("stagedRow");
    QCOMPARE(rows.size(), 4);
    QTest::mouseClick(rows.first(), Qt::LeftButton);
    QCOMPARE(publish.size(), 1);
    // The signal carries the offer itself, so the row is matched to its batch by the offer's name
    // and not by its position alone.
    QCOMPARE(publish.first().first().value<PromoOffer *>()->name(), "Review me");
    // The sheet may need a turn of the event loop to appear, hence the retry. It is dismissed
    // before the account is taken away.
    QTRY_VERIFY(screen.presentedSheet());
    screen.presentedSheet()->reject();
    // Signed out, the section goes.
    d.sync().setSession(std::nullopt);
    // The batches are still in the library. Without a session there is no member or workspace to
    // match them with, so the state lists none.
    QVERIFY(!screen.stagedSection()->isVisibleTo(&screen));
    QVERIFY(screen.state()->stagedOffers().isEmpty());
}

// A save of the store, or another import arriving, leaves the row the
// focus is on where it is.
void AppScreenTest::stagedRowStaysAcrossASave()
{
    ScreenDesk d;
    d.stage("Review me", 12);
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    screen.show();
    // A widget has the keyboard focus only in an active window, so setFocus() has to wait for
    // this.
    QVERIFY(QTest::qWaitForWindowActive(&screen));
    // The pointer turns null if the row is deleted. A rebuilt section then fails the check below
    // instead of making the test read a destroyed widget.
    QPointer<QAbstractButton> row = screen.stagedSection()->findChild<QAbstractButton *>("stagedRow");
    row->setFocus();
    // Proves that the state did report a change. Without it, a row left alone because nothing was
    // noticed would pass as well.
    QSignalSpy staged(screen.state(), &AppScreenState::stagedChanged);
    d.context()->save();
    d.stage("Arrived later", 3);
    QVERIFY(!staged.isEmpty());
    QVERIFY(row && row->hasFocus());
    QCOMPARE(screen.stagedSection()->findChildren<QAbstractButton *>("stagedRow").size(), 2);
}

// The codes of a batch in a library file, counted on a worker before the
// screen opens, show as the screen's count; a code used later counts.
void AppScreenTest::stagedCountFromAWorkerFollowsSaves()
{
    ScreenDesk d;
    // The library is exchanged before stage() is called, because context() returns the main
    // context of whichever library is set at that moment.
    d.library = store::ModelContainer::open(librarySchema(), d.folder.filePath(QStringLiteral("library.store")));
    PromoOffer *offer = d.stage("Review me", 1200);
    bool kept = false;
    // The callback writes to a local variable through a reference, so the test has to stay in this
    // scope until it has run; the wait that follows sees to that.
    offer->countUnusedCodesInBackground([&kept] { kept = true; });
    QTRY_VERIFY(kept);
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    QCOMPARE(stagedCaptions(screen), QStringList{"1,200 codes \u00B7 Review and import"});
    // One code used takes 1,200 down to 1,199. The caption is compared without a retry, so it has
    // to be right by the time save() returns.
    offer->codes().first()->setUsedAt(d.controller->clock().now());
    d.context()->save();
    QCOMPARE(stagedCaptions(screen), QStringList{"1,199 codes \u00B7 Review and import"});
}

void AppScreenTest::stagedCaption()
{
    // The locale is an argument here, so the result does not depend on the default one. 1200 shows
    // the grouping and 7 shows a number without any.
    QCOMPARE(AppScreenState::stagedCaption(1200, true, QLocale(QLocale::English)),
             "1,200 codes \u00B7 Waiting to send to Wharfen");
    QCOMPARE(AppScreenState::stagedCaption(7, false, QLocale(QLocale::English)), "7 codes \u00B7 Review and import");
}

void AppScreenTest::offerActions()
{
    ScreenDesk d;
    auto state = d.open("p1");
    QSignalSpy requests(state.get(), &AppScreenState::offerActionRequested);
    const WharfenPromoPool offer = state->visibleOffers().first();
    // The same action is requested twice on the same offer. The two requests must carry different
    // ids, so that the second is not mistaken for the first one still standing.
    state->manageOffer(offer, WharfenOfferAction::edit);
    state->manageOffer(offer, WharfenOfferAction::edit);
    QCOMPARE(requests.size(), 2);
    const auto first = requests[0][0].value<WharfenOfferActionRequest>();
    const auto second = requests[1][0].value<WharfenOfferActionRequest>();
    QCOMPARE(first.action, WharfenOfferAction::edit);
    QCOMPARE(first.pool.id, "offer-1");
    QVERIFY(first.id != second.id);
}

void AppScreenTest::redeemHere_data()
{
    // "codes" puts two codes of offer-1 on this device, and "opens" is the answer to the attempt
    // to open the link. "switchAccount" changes the workspace during that attempt, and "fallback"
    // says whether the request for a sheet must follow.
    QTest::addColumn<bool>("codes");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("switchAccount");
    QTest::addColumn<bool>("fallback");
    QTest::newRow("opened: nothing more") << true << true << false << false;
    QTest::newRow("not accepted: the sheet") << true << false << false << true;
    // No link is tried without a code, so the true in "opens" plays no part in this row.
    QTest::newRow("no code here: the sheet") << false << true << false << true;
    // The link is refused as in the second row, where the sheet follows. Here the account that
    // asked is no longer the one signed in, so no sheet may come up.
    QTest::newRow("account changed meanwhile: nothing") << true << false << true << false;
}

void AppScreenTest::redeemHere()
{
    QFETCH(bool, codes);
    QFETCH(bool, opens);
    QFETCH(bool, switchAccount);
    QFETCH(bool, fallback);
    ScreenDesk d;
    // The answer is built from the controller's state at the time of the request, not at the time
    // the handler is set up.
    d.fake.on("POST", cycletest::completePath).handle([&](const testsupport::FakeWharfenService::Call &call) {
        return handouttest::completionAnswer(call, d.sync());
    });
    WharfenPromoProduct product = d.product("p1");
    // The details come from the shared helper and the counts are emptied, so the only codes this
    // test gives the offer are the two of the hand-off, or none when "codes" is false.
    product.offers[0].details = handouttest::details();
    product.offers[0].summary = {};
    d.replace(product);
    if (codes)
        d.sync().setHandoffs({cycletest::handoff("h1", "p1", "offer-1", {"a", "b"})});
    appscreen::AppScreenHooks hooks = d.hooks();
    int asked = 0;
    // The account changes inside the hook, while the redemption is waiting for its answer.
    // Changing it before or after manageOffer() would not test that moment.
    hooks.openURL = [&](const QUrl &) {
        ++asked;
        if (switchAccount)
            d.switchMember();
        return opens;
    };
    AppScreenState state(*d.window, d.product("p1"), d.context(), hooks);
    QSignalSpy requests(&state, &AppScreenState::offerActionRequested);
    state.manageOffer(d.product("p1").offers[0], WharfenOfferAction::personalRedeem);
    // Both the redemption and the work of the controller have to end before the counts are read.
    // drain() follows so that a late request for the sheet is not missed.
    QTRY_VERIFY(!d.sync().isRedeemingOne());
    QTRY_VERIFY(!d.sync().isWorking());
    shelltest::drain();
    // Two codes are held but only one link may be tried, since a personal redemption uses a single
    // code.
    QCOMPARE(asked, codes ? 1 : 0);
    QCOMPARE(requests.size(), fallback ? 1 : 0);
    if (fallback) {
        const auto request = requests[0][0].value<WharfenOfferActionRequest>();
        QCOMPARE(request.action, WharfenOfferAction::personalRedeem);
        QCOMPARE(request.pool.id, "offer-1");
    }
}

void AppScreenTest::cardsAreKeptInPlace()
{
    ScreenDesk d;
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    // These pointers serve as identities. When the lists are equal later on, the cards are the
    // same objects in the same order, not new ones that look alike.
    const QList<appscreen::OfferCard *> before = screen.cards();
    QCOMPARE(before.size(), 2);
    // A change of the controller updates the same cards.
    WharfenPromoProduct product = d.product("p1");
    // Only the available count changes. The label sets these 4 against the total of 10 that the
    // offer came with.
    product.offers[0].summary.available = 4;
    d.replace(product);
    // Starting and ending work makes the controller change twice more, and neither change may
    // replace a card.
    d.sync().setIsWorking(true);
    d.sync().setIsWorking(false);
    QCOMPARE(screen.cards(), before);
    QCOMPARE(before[0]->inventoryLabel()->text(), "4 of 10 left");
    // A renamed offer's card is read with the new name, its stepper too.
    product.offers[0].name = QStringLiteral("Spring Launch");
    d.replace(product);
    QCOMPARE(screen.cards(), before);
    // The accessible names are built from the offer's name, so a card that is kept has to renew
    // them; otherwise a screen reader would go on reading the old name.
    QCOMPARE(before[0]->link()->accessibleName(), "Spring Launch");
    QCOMPARE(before[0]->menuButton()->accessibleName(), "Manage Spring Launch");
    QCOMPARE(before[0]->stepper()->field()->accessibleName(), "Number of codes for Spring Launch");
    QCOMPARE(before[0]->stepper()->minusButton()->accessibleName(), "Fewer codes for Spring Launch");
    QCOMPARE(before[0]->stepper()->plusButton()->accessibleName(), "More codes for Spring Launch");
    // A new offer gets a card of its own in its place; a gone one loses its card.
    WharfenPromoPool added = product.offers[1];
    added.id = QStringLiteral("offer-3");
    added.name = QStringLiteral("Offer 3");
    // The new offer takes the first place, the renamed one moves to the second and offer-2 is
    // gone. Cards reused by position would fail here: the old first card has to move along with
    // its offer, and offer-3 must not inherit the card of offer-2.
    product.offers = {added, product.offers[0]};
    d.replace(product);
    const QList<appscreen::OfferCard *> after = screen.cards();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[1], before[0]);
    QVERIFY(after[0] != before[1]);
    QCOMPARE(after[0]->state()->pool().id, "offer-3");
    // The dropped card may live on until the event loop runs. Only the pointer's value is
    // compared, so this holds after the card is deleted too.
    QTRY_VERIFY(!screen.findChildren<appscreen::OfferCard *>().contains(before[1]));
}

// Stand-ins (rows of offers without a card yet) that meet the area of the
// screen's viewport.
static int standInsMeeting(AppScreen &screen, const QRect &area)
{
    QWidget *viewport = screen.page()->viewport();
    auto *offersCard = screen.findChild<QWidget *>(QStringLiteral("offersCard"));
    // Where the rows are now, not where the last layout pass left them.
    for (QWidget *laidOut : {screen.page()->widget(), offersCard})
        if (laidOut->layout())
            laidOut->layout()->activate();
    int count = 0;
    // Direct children only, so that widgets inside a card are not taken for rows.
    for (QWidget *row : offersCard->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!row->isVisible() || !row->objectName().startsWith(QLatin1String("offer-")) ||
            qobject_cast<appscreen::OfferCard *>(row))
            continue;
        // The row is mapped into the viewport's coordinates, so the area may also reach beyond the
        // visible part. Touching is enough: in a view 700 high, a row that starts at 690 counts
        // although most of it lies below.
        if (QRect(row->mapTo(viewport, QPoint(0, 0)), row->size()).intersects(area))
            ++count;
    }
    return count;
}

void AppScreenTest::longListBuildsCardsAsTheyShow()
{
    ScreenDesk d;
    appScreenLongList(d);
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    // offerRows() includes the offers that have no card yet, so it gives 40 from the start while
    // cards() holds only the first few.
    QCOMPARE(screen.offerRows(), 40);
    QCOMPARE(screen.cards().size(), AppScreen::initialCards);
    screen.resize(800, 700);
    screen.show();
    // What shows gets its cards; the rest waits.
    QTRY_VERIFY(screen.cards().size() > AppScreen::initialCards);
    // Gives building that is still under way time to come to rest. The count taken afterwards has
    // to stay below 40, or the list would have been built whole without being scrolled.
    QTest::qWait(50);
    const int shown = int(screen.cards().size());
    QVERIFY(shown < 40);
    // Scrolling down builds the rest, in the offers' order.
    QScrollBar *bar = screen.page()->verticalScrollBar();
    // A page at a time, each built before the next. Cards replacing their
    // stand-ins grow the page and move rows under the view; a row that slid
    // past unseen waits until it shows, so go round again from the top.
    QElapsedTimer scrolling;
    scrolling.start();
    // The time limit ends the loop if some card is never built. The comparison of the count after
    // the loop then fails, and the test does not hang.
    while (screen.cards().size() < 40 && scrolling.elapsed() < 20000) {
        // setValue() stops at the maximum, so the last step down lands on the end of the list and
        // the step after that returns to the top.
        bar->setValue(bar->value() < bar->maximum() ? bar->value() + bar->pageStep() : 0);
        QTRY_COMPARE(standInsMeeting(screen, screen.page()->viewport()->rect()), 0);
    }
    QCOMPARE(screen.cards().size(), 40);
    // With offer-40 last and offer-3 at index 2, cards() follows the order of the offers and not
    // the order in which scrolling happened to build them.
    QCOMPARE(screen.cards().last()->state()->pool().id, "offer-40");
    QCOMPARE(screen.cards().at(2)->state()->pool().id, "offer-3");
    // A change of the controller builds nothing anew.
    const QList<appscreen::OfferCard *> before = screen.cards();
    // Offer-7 got its card while scrolling. The one code handed to it has to show up in that same
    // card.
    d.sync().setHandoffs({cycletest::handoff("h1", "p1", "offer-7", {"a"})});
    QCOMPARE(screen.cards(), before);
    QCOMPARE(screen.card("offer-7")->state()->codesOnDevice(), 1);
}

void AppScreenTest::cardsWithinReachAreBuilt()
{
    ScreenDesk d;
    appScreenLongList(d);
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    screen.resize(800, 700);
    screen.show();
    QScrollBar *bar = screen.page()->verticalScrollBar();
    QWidget *viewport = screen.page()->viewport();
    QVERIFY(screen.findChild<QWidget *>(QStringLiteral("offersCard")));
    const auto standInsWithin = [&](const QRect &area) { return standInsMeeting(screen, area); };
    // The page step below the view is built, so Page Down shows no stand-in.
    QTRY_COMPARE(standInsWithin(viewport->rect().adjusted(0, 0, 0, bar->pageStep())), 0);
    bar->setValue(bar->value() + bar->pageStep());
    QCOMPARE(standInsWithin(viewport->rect()), 0);
    // A jump to the end builds what it shows; the offers it passed over wait.
    bar->setValue(bar->maximum());
    // Nothing lies below the view at the end of the list, so the area is extended upward by a page
    // step instead.
    QTRY_COMPARE(standInsWithin(viewport->rect().adjusted(0, -bar->pageStep(), 0, 0)), 0);
    // The last offer has its card while the total is below 40, which shows that the jump did not
    // build everything in between.
    QVERIFY(screen.cards().size() < 40);
    QCOMPARE(screen.cards().last()->state()->pool().id, "offer-40");
}

void AppScreenTest::offerLinkPushesThePage()
{
    ScreenDesk d;
    // The offer page reloads the app's hand-outs when it shows.
    d.fake.on("GET", handouttest::appHandoffsPath)
        .byDefault(testsupport::FakeWharfenService::json(QJsonObject{{"handoffs", QJsonArray()}}));
    kit::KippetNavigationStack stack;
    auto *screen = new AppScreen(*d.window, d.product("p1"), d.context(), d.slots());
    stack.setRoot(screen);
    stack.resize(800, 700);
    stack.show();
    // Index 1 is the second offer, so the page that opens has to show offer-2. A page that took
    // the first offer regardless would be noticed.
    appscreen::OfferCard *card = screen->cards().at(1);
    QTest::mouseClick(card->link(), Qt::LeftButton);
    // The root is not counted, so one pushed page gives a depth of 1. The page has to be there
    // when the click returns, as there is no retry.
    QCOMPARE(stack.depth(), 1);
    auto *page = qobject_cast<handout::OfferPage *>(stack.top());
    QVERIFY(page);
    QCOMPARE(page->state()->currentPool()->id, "offer-2");
    // Its offer action opens a sheet over the page (a placeholder while unset).
    page->state()->manage(WharfenOfferAction::edit);
    // The dialog is looked for below the page, so one opened by the app screen instead would not
    // be found.
    QTRY_VERIFY(page->findChild<QDialog *>("placeholderSheet"));
    page->findChild<QDialog *>("placeholderSheet")->reject();
}

void AppScreenTest::unsetPartsShowPlaceholders()
{
    ScreenDesk d;
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    screen.show();
    // Each sheet is dismissed and seen to be gone before the next is requested, so
    // presentedSheet() cannot still return the earlier one.
    for (auto sheet : {AppScreenState::Sheet::copySeveralOffers, AppScreenState::Sheet::clearAppCodes}) {
        WharfenPromoProduct product = d.product("p1");
        screen.state()->requestSheet(sheet);
        QTRY_VERIFY(screen.presentedSheet());
        QCOMPARE(screen.presentedSheet()->objectName(), "placeholderSheet");
        screen.presentedSheet()->reject();
        QTRY_VERIFY(!screen.presentedSheet());
    }
    // A given part is used: the action sheet gets the request.
    appscreen::AppScreenSlots parts = d.slots();
    std::optional<WharfenOfferActionRequest> given;
    // The function returns a dialog made on the given parent. It keeps a copy of the request,
    // because the reference may not last beyond the call.
    parts.offers.actionSheet = [&](WharfenSyncController &, const WharfenPromoProduct &,
                                   const WharfenOfferActionRequest &request, QWidget *parent) -> QDialog * {
        given = request;
        return new QDialog(parent);
    };
    AppScreen withParts(*d.window, d.product("p1"), d.context(), parts);
    withParts.state()->manageOffer(d.product("p1").offers[1], WharfenOfferAction::removeOffer);
    // Checked without a retry, so the function has to be called before manageOffer() returns.
    QVERIFY(given);
    QCOMPARE(given->action, WharfenOfferAction::removeOffer);
    QCOMPARE(given->pool.id, "offer-2");
    QVERIFY(withParts.presentedSheet());
    withParts.presentedSheet()->reject();
}

void AppScreenTest::pictures()
{
    ScreenDesk d;
    // The dates are counted from the controller's clock. The offers then stay expired or current,
    // whatever day that clock shows.
    const QDateTime now = d.sync().clock().now();
    const QString soon = now.date().addDays(10).toString(Qt::ISODate);
    const QString later = now.date().addDays(40).toString(Qt::ISODate);
    const QString past = now.date().addDays(-10).toString(Qt::ISODate);
    WharfenPromoProduct product = d.product("p1");
    product.name = QStringLiteral("Pocket Atlas");
    product.isStarred = true;
    // The five offers each show a card in a different condition: well stocked, sandbox, custom
    // code, expired, and with codes that cannot be used yet.
    WharfenPromoPool production = handouttest::offerWith("spring", handouttest::details("oneTime", "production", later), 1250);
    production.name = QStringLiteral("Spring Launch");
    production.summary.total = 2000;
    WharfenPromoPool sandbox = handouttest::offerWith("test", handouttest::details("oneTime", "sandbox", later), 40);
    sandbox.name = QStringLiteral("TestFlight Testers");
    WharfenPromoPool custom = handouttest::offerWith("custom", handouttest::details("custom"), 0);
    custom.name = QStringLiteral("Press Code");
    custom.customCode = handouttest::customCode();
    // None of its 30 codes are available and its date passed ten days ago, yet the second hand-off
    // below still holds two of its codes on this device.
    WharfenPromoPool expired =
        handouttest::offerWith("winter", handouttest::details("oneTime", "production", past), 0);
    expired.name = QStringLiteral("Winter Sale");
    expired.summary.total = 30;
    // All 50 codes are counted as unavailable and none as ready, so the card differs from that of
    // an offer that has simply run out.
    WharfenPromoPool activating = handouttest::offerWith("summer", handouttest::details("oneTime", "production", soon), 0);
    activating.name = QStringLiteral("Summer Preview");
    activating.summary.total = 50;
    activating.summary.kippetUnavailable = 50;
    product.offers = {production, sandbox, custom, expired, activating};
    d.replace(product);
    d.sync().setHandoffs({cycletest::handoff("h1", "p1", "spring", {"a", "b", "c", "d", "e"}),
                          cycletest::handoff("h2", "p1", "winter", {"f", "g"})});
    d.stage("Autumn batch", 1200, "111", true);
    // The message is set for the first picture only and is cleared before the other two screens
    // are made.
    d.sync().setErrorMessage(QStringLiteral("Wharfen could not be reached. Try again."));

    AppScreen several(*d.window, d.product("p1"), d.context(), d.slots());
    several.resize(820, 1500);
    several.show();
    // Cards are built as they show, so the picture has to wait for all five. The height of 1500 is
    // there to give them room.
    QTRY_COMPARE(several.cards().size(), 5);
    testsupport::renderScreen(&several, "views/appscreen", "app-several-offers", QSize(820, 1500));

    d.sync().setErrorMessage(std::nullopt);
    WharfenPromoProduct paid = d.product("p2");
    paid.name = QStringLiteral("Star Charts");
    paid.offers = {placeholderOffer()};
    d.replace(d.paidWithoutPurchases(paid));
    // With the placeholder as its only offer the app has no cards to wait for, so the picture can
    // be taken at once.
    AppScreen paidScreen(*d.window, d.product("p2"), d.context(), d.slots());
    testsupport::renderScreen(&paidScreen, "views/appscreen", "app-paid-without-purchases", QSize(820, 560));

    WharfenPromoProduct empty = d.product("p3");
    empty.name = QStringLiteral("Night Sky");
    empty.offers = {placeholderOffer()};
    d.replace(empty);
    AppScreen emptyScreen(*d.window, d.product("p3"), d.context(), d.slots());
    testsupport::renderScreen(&emptyScreen, "views/appscreen", "app-empty", QSize(820, 560));
    QVERIFY(emptyScreen.emptyState()->isVisibleTo(&emptyScreen));
}

// At a body text of 18 points or more the header's actions, a card's
// status row and its actions row stack, leading-aligned.
void AppScreenTest::largerText()
{
    const QFont standard = QApplication::font();
    QFont larger = standard;
    // 18 is the smallest size that counts as larger text, so this tests the limit itself.
    larger.setPointSizeF(18);
    QApplication::setFont(larger);
    // The font belongs to the whole application. The guard restores it even when a failed check
    // returns early, so later tests keep the standard size.
    const auto restore = qScopeGuard([standard] { QApplication::setFont(standard); });

    ScreenDesk d;
    const QDateTime now = d.sync().clock().now();
    WharfenPromoProduct product = d.product("p1");
    product.name = QStringLiteral("Pocket Atlas");
    WharfenPromoPool spring = handouttest::offerWith(
        "spring", handouttest::details("oneTime", "production", now.date().addDays(10).toString(Qt::ISODate)), 12);
    spring.name = QStringLiteral("Spring Launch");
    spring.summary.total = 40;
    WharfenPromoPool sandbox = handouttest::offerWith("test", handouttest::details("oneTime", "sandbox"), 40);
    sandbox.name = QStringLiteral("TestFlight Testers");
    product.offers = {spring, sandbox};
    d.replace(product);

    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    screen.resize(820, 1100);
    screen.show();
    QTRY_COMPARE(screen.cards().size(), 2);
    QTRY_VERIFY(screen.generateButton()->isVisible() && screen.copySeveralButton()->isVisible());
    // Positions are taken relative to the screen, so that widgets with different parents can be
    // compared.
    const auto place = [&screen](QWidget *widget) { return widget->mapTo(&screen, QPoint(0, 0)); };
    QCOMPARE(place(screen.copySeveralButton()).x(), place(screen.generateButton()).x());
    // Stacked means an equal left edge and a top that is not above the other's bottom: a button at
    // y 100 with a height of 30 puts the next at 130 or lower.
    QVERIFY(place(screen.copySeveralButton()).y() >= place(screen.generateButton()).y()
                                                         + screen.generateButton()->height());
    appscreen::OfferCard *card = screen.cards().first();
    QCOMPARE(place(card->copyButton()).x(), place(card->stepper()).x());
    QVERIFY(place(card->copyButton()).y() >= place(card->stepper()).y() + card->stepper()->height());
    testsupport::renderScreen(&screen, "views/appscreen", "app-larger-text", QSize(820, 1100));
    testsupport::renderScreen(card, "views/appscreen", "offer-card-larger-text");

    // Forced back to the standard layout, the rows lie side by side again.
    screen.setLargerText(false);
    // The font is still at 18 points, so only the call above can have changed the layout. The
    // retry leaves time for the new layout to be applied.
    QTRY_COMPARE(place(screen.copySeveralButton()).y(), place(screen.generateButton()).y());
    // The stepper and the button may differ in height, so their tops need not match. It is enough
    // that the button starts no lower than the stepper's bottom edge.
    QTRY_COMPARE(place(card->copyButton()).y() <= place(card->stepper()).y() + card->stepper()->height(), true);
}

// Generate Codes turns its spinner while the check runs; an offer's
// Apple re-check shows a spinner in place of its symbol while it runs.
void AppScreenTest::progressIsShown()
{
    ScreenDesk d;
    WharfenPromoProduct product = d.product("p1");
    WharfenAppleBatchVerification batch;
    batch.scope = QStringLiteral("batchMetadata");
    batch.status = QStringLiteral("activating");
    batch.batchId = QStringLiteral("6712345678");
    // The offer gets a batch that is still activating, and its card is expected to show the button
    // for the check with Apple.
    product.offers[0].appleVerification = WharfenAppleOfferVerification{
        QStringLiteral("batchMetadata"), QStringLiteral("unverified"), std::nullopt, 10, 0, 10, {batch}, false};
    d.replace(product);
    // The hold is set before the click, so the check stays suspended while the busy state is
    // examined.
    d.generation->hold = ScriptedGeneration::Wait::refresh;
    AppScreen screen(*d.window, d.product("p1"), d.context(), d.slots());
    screen.resize(820, 900);
    screen.show();
    kit::KippetActionButton *generate = screen.generateButton();
    QCOMPARE(generate->symbol(), QStringLiteral("plus"));
    QVERIFY(!generate->isBusy());
    generate->click();
    QVERIFY(generate->isBusy());
    // The spinner takes the place of the symbol, while the text stays so that the button can still
    // be recognized.
    QCOMPARE(generate->symbol(), QString());
    QCOMPARE(generate->text(), QStringLiteral("Generate Codes"));
    // Only the refresh step was held, so the check runs through its other steps to the end once it
    // is woken.
    d.generation->release();
    QTRY_VERIFY(!generate->isBusy());
    QCOMPARE(generate->symbol(), QStringLiteral("plus"));
    // The finished check may have opened a sheet. It is dismissed so that it does not stand over
    // the card examined next.
    if (screen.presentedSheet())
        screen.presentedSheet()->reject();

    QTRY_VERIFY(!screen.cards().isEmpty());
    appscreen::OfferCard *card = screen.cards().first();
    QToolButton *recheck = card->recheckButton();
    QVERIFY(recheck->isVisibleTo(&screen));
    // The spinner exists inside the button from the start and is only shown or hidden, so one
    // pointer serves for the rest of the test.
    auto *spinner = recheck->findChild<kit::KippetSpinner *>();
    QVERIFY(spinner && !spinner->isVisibleTo(recheck));
    QVERIFY(!recheck->icon().isNull());
    // The key joins the app id and the offer id with a colon, here p1:offer-1, so it picks out
    // this one offer.
    d.sync().setCheckingAppleOffers({QStringLiteral("p1:") + product.offers[0].id});
    // Only the disabled state is waited for. The spinner and the missing icon are then checked at
    // once, so all three have to change together.
    QTRY_VERIFY(!recheck->isEnabled());
    QVERIFY(spinner->isVisibleTo(recheck));
    QVERIFY(recheck->icon().isNull());
    d.sync().setCheckingAppleOffers({});
    // An empty set ends the check. The button, its spinner and its icon have to return to how they
    // were before it began.
    QTRY_VERIFY(recheck->isEnabled());
    QVERIFY(!spinner->isVisibleTo(recheck));
    QVERIFY(!recheck->icon().isNull());
}

QTEST_MAIN(AppScreenTest)
#include "tst_appscreen.moc"
