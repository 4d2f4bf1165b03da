// The offer's actions and the sheets they open: the menu (the redeem item
// disabled with its reason), the quick actions, each action routed to its
// sheet with the live offer, redeeming here with the code saved before the
// browser opens, the custom offer page's link check and message, and the
// details summary.

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "tests/support/SheetKeys.h"
#include "tests/sync/HandoutFlow.h"
#include "views/offermgmt/CustomOfferPage.h"
#include "views/offermgmt/CustomOfferState.h"
#include "views/offermgmt/DeleteCodesSheet.h"
#include "views/offermgmt/DistributionView.h"
#include "views/offermgmt/EditOfferSheet.h"
#include "views/offermgmt/OfferActionRouting.h"
#include "views/offermgmt/OfferManagement.h"
#include "views/offermgmt/PromoDetailsSummary.h"
#include "views/offermgmt/RedeemSheet.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::handouttest;
using namespace kippet::offermgmt;

// The data tables carry this enum as a column, and addColumn and QFETCH both need its metatype.
// The macro specialises a Qt template, so it has to stay outside the namespaces.
Q_DECLARE_METATYPE(kippet::WharfenOfferAction)

namespace {

// A full link is this prefix with the code's text appended. The custom offer tests use it both to
// build the expected link and to look for any link in the shared message.
const QString appleLink = QStringLiteral("https://apps.apple.com/redeem?code=");

// Offer o1 of app-1 with codes a, b in hand-out h1; the completion route
// answers.
struct ActionDesk : FlowFixture {
    // The default total of 2 matches the codes a and b in the hand-out. The custom offer tests
    // pass 0, so their offer has no one-time codes behind it.
    explicit ActionDesk(const std::optional<WharfenPromoDetails> &offerDetails = details(), qint64 total = 2)
    {
        WharfenPromoPool o1 = offerWith(QStringLiteral("o1"), offerDetails, total);
        WharfenPromoProduct product = cycletest::app(QStringLiteral("app-1"), {o1});
        product.appStoreId = QStringLiteral("777");
        ready(f, {product}, {cycletest::handoff("h1", "app-1", "o1", {"a", "b"})});
        // The handler captures this and reads the controller when the request arrives, so the
        // answer fits the controller's state at that moment. The desk therefore has to stay where
        // it was built for as long as requests can come in.
        completions.handle([this](const FakeWharfenService::Call &call) { return completionAnswer(call, c); });
    }
    WharfenPromoProduct product() const { return c.products().first(); }
    // Returns a copy of the offer as it is at the call. The list must hold a product with an
    // offer, so a test that empties the offers has to read this first.
    WharfenPromoPool pool() const { return c.products().first().offers.first(); }
    // Changes a copy of the product list and hands it back through setProducts, so the controller
    // sees an ordinary list change. Passing nullopt still adds the code LAUNCH2026, only without a
    // stored link; the case of no custom code at all is had by not calling this.
    void setCustomCode(std::optional<QString> redeemUrl)
    {
        PromoProducts products = c.products();
        products[0].offers[0].customCode = WharfenCustomCode{QStringLiteral("cc1"), QStringLiteral("LAUNCH2026"), redeemUrl};
        c.setProducts(products);
    }

    // The initialiser runs after the base class has built f and before the constructor body, which
    // is why the body can already set a handler on this route.
    FakeWharfenService::Route &completions = f.fake.on("POST", cycletest::completePath);
};

// Flattens the items into one string each so that order, separators and enabled state are compared
// in one go. An item after a separator reads "| Delete Offer…", and a disabled one ends in "
// (off)".
QStringList menuTitles(const QList<OfferMenuItem> &items)
{
    QStringList titles;
    for (const OfferMenuItem &item : items)
        titles.append((item.separatorBefore ? QStringLiteral("| ") : QString()) + item.title
                      + (item.enabled ? QString() : QStringLiteral(" (off)")));
    return titles;
}

} // namespace

class OfferActionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot ending in _data before the slot of the same name and then runs that slot
    // once per row. Renaming one of a pair without the other leaves the test without its rows.
    void menuAndQuickActions_data();
    void menuAndQuickActions();
    void rawValues();
    void eachActionOpensItsSheet_data();
    void eachActionOpensItsSheet();
    void menuPicksAreRequestsOfTheirOwn();
    void redemptionSavesTheCodeBeforeTheBrowserOpens();
    void redeemBlockers();
    void redeemSheetKeysHandNothingOut_data();
    void redeemSheetKeysHandNothingOut();
    void customOfferLinkAndMessage_data();
    void customOfferLinkAndMessage();
    void customOfferCopy();
    void detailsSummary();
};

void OfferActionsTest::menuAndQuickActions_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<OptionalText>("reason");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QString>("destructive");
    QTest::addColumn<WharfenOfferAction>("destructiveAction");
    // With 3 codes and no reason each item is enabled, and the separator comes before the first of
    // the two clearing items. The destructive quick action clears the codes here, as there is
    // something to clear.
    QTest::newRow("with codes") << qint64(3) << OptionalText()
                                << QStringList{"Edit Offer\u2026", "Wharfen Promo Page\u2026",
                                               "Redeem One on This Device", "| Clear Unused Codes\u2026",
                                               "Clear All Codes\u2026", "Delete Offer\u2026"}
                                << "Clear Codes" << WharfenOfferAction::clearAll;
    // With no codes both clearing items drop out, so the separator moves to Delete Offer, and the
    // third quick action turns into removing the offer. The reason is a disabled item of its own
    // below the disabled redeem item.
    QTest::newRow("no codes, a reason") << qint64(0) << OptionalText(QStringLiteral("This offer has expired."))
                                        << QStringList{"Edit Offer\u2026", "Wharfen Promo Page\u2026",
                                                       "Redeem One on This Device (off)",
                                                       "This offer has expired. (off)", "| Delete Offer\u2026"}
                                        << "Delete Offer" << WharfenOfferAction::removeOffer;
}

void OfferActionsTest::menuAndQuickActions()
{
    QFETCH(qint64, total);
    QFETCH(OptionalText, reason);
    QFETCH(QStringList, menu);
    QFETCH(QString, destructive);
    QFETCH(WharfenOfferAction, destructiveAction);

    const WharfenPromoPool pool = cycletest::offer(QStringLiteral("o1"), total);
    QCOMPARE(menuTitles(offerMenuItems(pool, reason)), menu);

    // The real menu reports what was picked.
    QList<WharfenOfferAction> picked;
    QMenu real;
    fillOfferMenu(&real, pool, reason, [&](WharfenOfferAction a) { picked.append(a); });
    // Triggers what a user could pick, in menu order. In the row with a reason that leaves edit,
    // website and removeOffer, so the first and last checks hold for both rows while the redeem
    // check tells them apart.
    for (QAction *action : real.actions()) {
        if (!action->isSeparator() && action->isEnabled())
            action->trigger();
    }
    QCOMPARE(picked.first(), WharfenOfferAction::edit);
    QCOMPARE(picked.last(), WharfenOfferAction::removeOffer);
    QCOMPARE(picked.contains(WharfenOfferAction::personalRedeem), !reason.has_value());

    const QList<OfferQuickAction> quick = offerQuickActions(pool);
    QCOMPARE(quick.size(), 3);
    QCOMPARE(quick[2].title, destructive);
    QCOMPARE(quick[2].action, destructiveAction);
    // The quick action row below reports into the same list, so the menu's picks have to go first
    // or the exact comparison would fail.
    picked.clear();
    OfferQuickActions row(pool, false, [&](WharfenOfferAction a) { picked.append(a); });
    for (QAbstractButton *button : row.buttons())
        button->click();
    QCOMPARE(picked, (QList<WharfenOfferAction>{WharfenOfferAction::edit, WharfenOfferAction::website, destructiveAction}));
    // The flag disables the row as a whole rather than button by button. Nothing is clicked here,
    // so an empty callback will do.
    OfferQuickActions disabled(pool, true, {});
    QVERIFY(!disabled.isEnabled());
}

void OfferActionsTest::rawValues()
{
    // Each action has to survive the way to its raw value and back. Two actions sharing a raw
    // value would fail here, because one of them would come back as the other.
    for (const WharfenOfferAction action :
         {WharfenOfferAction::edit, WharfenOfferAction::website, WharfenOfferAction::clearUnused,
          WharfenOfferAction::clearAll, WharfenOfferAction::removeOffer, WharfenOfferAction::personalRedeem})
        QCOMPARE(offerActionFromRawValue(offerActionRawValue(action)), std::optional(action));
    // Text that is no raw value gives nullopt instead of falling back to some action. The capital
    // letter is enough to make "Edit" unknown.
    QCOMPARE(offerActionFromRawValue(QStringLiteral("Edit")), std::nullopt);
    QCOMPARE(offerActionFromRawValue(QString()), std::nullopt);
}

void OfferActionsTest::eachActionOpensItsSheet_data()
{
    QTest::addColumn<WharfenOfferAction>("action");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<int>("mode"); // the deletion sheet's initial mode
    using A = WharfenOfferAction;
    // A mode of -1 marks sheets that delete nothing, and the test then skips the mode check. The
    // deletion rows give the enum's value as an int, because the column has to hold -1 too.
    QTest::newRow("edit") << A::edit << true << "EditOfferSheet" << -1;
    QTest::newRow("website") << A::website << true << "DistributionSheet" << -1;
    QTest::newRow("clear unused") << A::clearUnused << true << "DeleteCodesSheet" << int(WharfenCodeDeletionMode::unused);
    QTest::newRow("clear all") << A::clearAll << true << "DeleteCodesSheet" << int(WharfenCodeDeletionMode::all);
    QTest::newRow("remove offer") << A::removeOffer << true << "DeleteCodesSheet" << int(WharfenCodeDeletionMode::offer);
    QTest::newRow("redeem") << A::personalRedeem << true << "RedeemSheet" << -1;
    // Editing, the Promo Page and redeeming need the live offer, so without it they get a plain
    // KippetSheet. Clearing all codes, in the last row, still opens its own sheet when the offer
    // has left the list.
    QTest::newRow("edit, offer gone") << A::edit << false << "KippetSheet" << -1;
    QTest::newRow("website, offer gone") << A::website << false << "KippetSheet" << -1;
    QTest::newRow("redeem, offer gone") << A::personalRedeem << false << "KippetSheet" << -1;
    QTest::newRow("clear all, offer gone") << A::clearAll << false << "DeleteCodesSheet" << int(WharfenCodeDeletionMode::all);
}

void OfferActionsTest::eachActionOpensItsSheet()
{
    QFETCH(WharfenOfferAction, action);
    QFETCH(bool, listed);
    QFETCH(QString, sheet);
    QFETCH(int, mode);

    ActionDesk d;
    const WharfenPromoProduct product = d.product();
    WharfenPromoPool requested = d.pool();
    // The request gets a name that the live list doesn't have. Any sheet that showed the picked
    // copy instead of looking the offer up again would show this name and fail below.
    requested.name = QStringLiteral("As it was picked");
    const WharfenOfferActionRequest request = WharfenOfferActionRequest::make(requested, action);
    // The product and the request were copied before this, so both still hold the offer. Only a
    // lookup in the controller can find out that it is gone.
    if (!listed)
        d.c.setProducts({cycletest::app(QStringLiteral("app-1"), {})});

    const RoutedOfferAction routed = routeOfferAction(d.c, product, request);
    if (mode >= 0)
        QCOMPARE(int(routed.deletionMode), mode);
    // The sheet shows the offer as the live list holds it now.
    if (routed.livePool)
        QCOMPARE(routed.livePool->name, QStringLiteral("Offer o1"));

    const OfferManagementSlots parts = offerManagementSlots();
    QWidget window;
    // The dialog has both a parent and a unique_ptr. That works because it is declared after the
    // window and so is destroyed first, which takes it off the parent's list of children before
    // the window goes.
    std::unique_ptr<QDialog> dialog(parts.actionSheet(d.c, product, request, &window));
    QVERIFY(dialog);
    // Compares the exact class, since a cast to KippetSheet would also accept the sheets derived
    // from it. Only the part after the last "::" counts, so kippet::offermgmt::EditOfferSheet
    // becomes EditOfferSheet.
    QCOMPARE(QString::fromLatin1(dialog->metaObject()->className()).section(QStringLiteral("::"), -1), sheet);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    if (auto *edit = qobject_cast<EditOfferSheet *>(dialog.get()))
        QCOMPARE(edit->state()->pool().name, QStringLiteral("Offer o1"));
    // Opened from an action, the Promo Page is a sheet of its own. The embedded form is the page
    // inside the editing sheet.
    if (auto *distribution = qobject_cast<DistributionSheet *>(dialog.get()))
        QVERIFY(!distribution->state()->embedded());
}

void OfferActionsTest::menuPicksAreRequestsOfTheirOwn()
{
    const OfferManagementSlots parts = offerManagementSlots();
    // Each slot has to be filled, so a slot left empty fails here by itself and not later through
    // a call to it.
    QVERIFY(parts.offerMenu && parts.quickActions && parts.actionSheet && parts.customOffer && parts.appClearCodes
            && parts.masterHandout && parts.detailsSummary && parts.unsharedSelectionActions);
    const WharfenPromoPool pool = cycletest::offer(QStringLiteral("o1"));
    // Same offer, same action, yet two ids. Picking Edit twice in a row therefore counts as two
    // requests, and each dialog carries the id of its own in the offerActionRequest property.
    const auto first = WharfenOfferActionRequest::make(pool, WharfenOfferAction::edit);
    const auto second = WharfenOfferActionRequest::make(pool, WharfenOfferAction::edit);
    QVERIFY(first.id != second.id);

    ActionDesk d;
    QWidget window;
    std::unique_ptr<QDialog> a(parts.actionSheet(d.c, d.product(), first, &window));
    std::unique_ptr<QDialog> b(parts.actionSheet(d.c, d.product(), second, &window));
    QVERIFY(a.get() != b.get());
    QCOMPARE(a->property("offerActionRequest").toUuid(), first.id);
    QCOMPARE(b->property("offerActionRequest").toUuid(), second.id);
}

void OfferActionsTest::redemptionSavesTheCodeBeforeTheBrowserOpens()
{
    ActionDesk d;
    // Encodes the controller's hand-out when the request comes in, so the service's answer agrees
    // with whatever the controller holds by then.
    d.f.fake.on("GET", oneHandoffPath).handle([&](const FakeWharfenService::Call &) {
        return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(d.c.handoffs().first())}});
    });
    QList<QUrl> opened;
    // The opener holds this by reference and returns it as "the browser opened". Setting it to
    // true later lets the same sheet succeed on its second try without a new opener.
    bool opens = false;
    QStringList savedWhenOpening;
    const WharfenSyncController::UrlOpener open = [&](const QUrl &url) {
        opened.append(url);
        // By now the code is this offer's saved redemption, on disk too.
        const auto saved = d.f.saved();
        // saved() may have nothing to give, and the empty list then keeps the loop from running.
        // The list of ids stays empty in that case and the comparison after the first redeem
        // fails.
        for (const WharfenPersonalRedemption &r : saved ? saved->personalRedemptions : PersonalRedemptions())
            savedWhenOpening.append(r.selected.code.id);
        return opens;
    };
    RedeemSheet sheet(d.c, d.product(), d.pool(), open);
    RedeemState &s = *sheet.state();
    QSignalSpy dismissed(&s, &RedeemState::dismissRequested);
    QCOMPARE(s.buttonTitle(), QStringLiteral("Redeem One on This Device"));
    QVERIFY(sheet.card()->isHidden());
    QVERIFY(s.canRedeem());
    // A failure from before the sheet opened is not the sheet's.
    d.c.setErrorMessage(QStringLiteral("A sync a while ago failed."));
    QCOMPARE(s.errorMessage(), std::nullopt);

    // The first try has a browser that refuses. redeem() still returns the redemption, with opened
    // false, because the code was already taken and saved before the opener was called.
    const auto first = await(s.redeem());
    QVERIFY(first && !first->opened);
    QCOMPARE(savedWhenOpening, QStringList{first->selected.code.id});
    // No dismissal after the refusal: the sheet has to stay so that the user can retry this code
    // or copy its link.
    QCOMPARE(dismissed.count(), 0);
    QCOMPARE(s.buttonTitle(), QStringLiteral("Retry This Code"));
    QCOMPARE(s.cardStatus(), RedeemState::notOpenedLine);
    QVERIFY(!sheet.card()->isHidden());
    QCOMPARE(sheet.errorCallout()->text(), WharfenSyncController::redemptionPageNotOpenedMessage);

    // "Copy Saved Link" puts exactly the link on the clipboard.
    QVERIFY(s.copySavedLink());
    QCOMPARE(d.f.pasteboard->text, opened.first().toString());

    opens = true;
    const auto again = await(s.redeem());
    QVERIFY(again && again->opened);
    // The id shows that the retry went on with the saved redemption. A new one would use up a
    // second code for a single redemption.
    QCOMPARE(again->id, first->id);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[1], opened[0]); // the same code, not another one
    QCOMPARE(dismissed.count(), 1);
    QCOMPARE(s.errorMessage(), std::nullopt); // the retry that opened clears it
    QCOMPARE(s.buttonTitle(), QStringLiteral("Redeem Another Code"));
    QVERIFY(s.cardStatus().startsWith(QStringLiteral("Apple's page opened. The code is marked handed out.")));
}

void OfferActionsTest::redeemSheetKeysHandNothingOut_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

// Return on any control but the redeem button, and Escape, open no page
// and hand no code out.
void OfferActionsTest::redeemSheetKeysHandNothingOut()
{
    QFETCH(int, key);
    ActionDesk d;
    QList<QUrl> opened;
    RedeemSheet sheet(d.c, d.product(), d.pool(), [&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    sheet.show();
    // Key presses depend on focus, and a window that isn't active can't give it to its controls.
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QVERIFY(sheet.state()->canRedeem());
    for (QWidget *control : testsupport::focusableControls(&sheet)) {
        // The redeem button is the one control where a key press may hand a code out, so it is
        // left out. Controls that aren't buttons reach the check as null from the cast.
        if (kit::KippetSheet::isIrreversible(qobject_cast<QAbstractButton *>(control)))
            continue;
        // A press on the control before may have closed the sheet, as Escape has to. It is shown
        // again so that each control is tried in an open sheet.
        if (!sheet.isVisible())
            sheet.show();
        const QString what = testsupport::controlName(control); // the press may replace it
        testsupport::pressIn(control, Qt::Key(key));
        // Lets the event loop run for a moment, so that an opening started by the press but
        // carried out later is still caught by the next check.
        QTest::qWait(20);
        QVERIFY2(opened.isEmpty(), qPrintable(what));
        // Only Escape has to close the sheet. Return may do so or not, depending on the control.
        if (key == Qt::Key_Escape)
            QVERIFY(!sheet.isVisible());
    }
    const auto saved = d.f.saved();
    // Looks at the saved state as well, since a code could be taken without any page being opened.
    // No saved state at all passes too.
    QVERIFY(!saved || saved->personalRedemptions.isEmpty());
}

void OfferActionsTest::redeemBlockers()
{
    ActionDesk sandbox(details(QStringLiteral("oneTime"), QStringLiteral("sandbox")));
    // This opener would report success, so only the blocker can be the reason that the redemption
    // below fails.
    RedeemState s(sandbox.c, sandbox.product(), sandbox.pool(), [](const QUrl &) { return true; });
    QCOMPARE(s.blocker(), OptionalText(WharfenSyncController::sandboxCodesMessage));
    QVERIFY(!s.canRedeem());
    QCOMPARE(s.buttonTitle(), QStringLiteral("Redeem One on This Device"));
    // redeem() refuses by itself and gives nullopt. The rule doesn't depend on the button being
    // disabled.
    QCOMPARE(await(s.redeem()), std::nullopt);

    ActionDesk reusable(details(QStringLiteral("custom")));
    // Only the explanation is read from this state and the next, so neither needs an opener.
    RedeemState custom(reusable.c, reusable.product(), reusable.pool(), {});
    QCOMPARE(custom.explanation(), RedeemState::reusableExplanation);
    ActionDesk oneTime;
    QCOMPARE(RedeemState(oneTime.c, oneTime.product(), oneTime.pool(), {}).explanation(),
             RedeemState::oneTimeExplanation);
}

void OfferActionsTest::customOfferLinkAndMessage_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expiresOn");
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("link"); // empty: none
    QTest::addColumn<QString>("copyTitle");
    const QString own = appleLink + QStringLiteral("LAUNCH2026");
    // The first three rows expect the same link. A stored link that names another code or carries
    // a port is passed over, and the link is built from the prefix and LAUNCH2026 instead.
    QTest::newRow("stored link for this code") << "production" << "2027-06-30" << std::optional(own) << own
                                               << "Copy Code";
    QTest::newRow("stored link for another code")
        << "production" << "2027-06-30" << std::optional(appleLink + QStringLiteral("OTHER")) << own << "Copy Code";
    QTest::newRow("stored link with a port") << "production" << "2027-06-30"
                                             << std::optional(QStringLiteral("https://apps.apple.com:8443/redeem?code=LAUNCH2026"))
                                             << own << "Copy Code";
    // A good stored link doesn't help a sandbox or an expired code: both end up with no link. Only
    // the sandbox changes the title of the copy button.
    QTest::newRow("sandbox") << "sandbox" << "2027-06-30" << std::optional(own) << QString() << "Copy Test Code";
    QTest::newRow("expired") << "production" << expiredDay << std::optional(own) << QString() << "Copy Code";
}

void OfferActionsTest::customOfferLinkAndMessage()
{
    QFETCH(QString, environment);
    QFETCH(QString, expiresOn);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, link);
    QFETCH(QString, copyTitle);

    ActionDesk d(details(QStringLiteral("custom"), environment, expiresOn), 0);
    d.setCustomCode(stored);
    CustomOfferState s(d.c, d.product(), d.pool());
    // No link becomes an empty QUrl and so an empty string, which is how the table writes "none".
    QCOMPARE(s.redemptionURL().value_or(QUrl()).toString(), link);
    QCOMPARE(s.copyTitle(), copyTitle);
    QCOMPARE(s.isExpired(), expiresOn == expiredDay);
    QVERIFY(s.shareText().contains(QStringLiteral("LAUNCH2026")));
    // The message names the code in each row but carries a link only when there is one. The
    // sandbox row thus shares LAUNCH2026 without an Apple address.
    QCOMPARE(s.shareText().contains(appleLink), !link.isEmpty());

    // The page: disabled buttons for an expired code, the code as plain text.
    CustomOfferPage page(d.c, d.product(), d.pool(), {});
    QVERIFY(page.copyButton());
    // The buttons follow the expiry, not the link: in the sandbox row there is no link, yet both
    // stay enabled.
    QCOMPARE(page.copyButton()->isEnabled(), !s.isExpired());
    QCOMPARE(page.shareButton()->isEnabled(), !s.isExpired());
}

void OfferActionsTest::customOfferCopy()
{
    ActionDesk d(details(QStringLiteral("custom")), 0);
    // No custom code has been set yet, so the offer is live but has nothing to share. The message
    // is empty then, not a text with a gap in it.
    CustomOfferState missing(d.c, d.product(), d.pool());
    QVERIFY(missing.livePool());
    QVERIFY(!missing.livePool()->customCode);
    QVERIFY(missing.shareText().isEmpty());

    d.setCustomCode(std::nullopt);
    CustomOfferState s(d.c, d.product(), d.pool());
    QVERIFY(s.copyCode());
    QCOMPARE(d.f.pasteboard->text, s.shareText()); // the whole message, not the bare code
    QVERIFY(s.copied());
    QCOMPARE(s.copyTitle(), QStringLiteral("Copied"));
    // The "Copied" state ends by itself. Waiting for that here also means that the refused copy
    // below starts from a clean state, so a true copied() there could only come from the refusal.
    QTRY_VERIFY_WITH_TIMEOUT(!s.copied(), 4000);

    // A refusing clipboard is not reported as copied.
    d.f.pasteboard->refusing = true;
    QVERIFY(!s.copyCode());
    QVERIFY(!s.copied());

    // A code named by a queued deletion is gone from the page; so is the
    // page's offer once it can no longer be used.
    d.c.setPendingDeletions({deletionOf(QStringLiteral("app-1"), QStringLiteral("o1"), {QStringLiteral("cc1")})});
    QVERIFY(!s.livePool()->customCode);
    // The same state object goes on living without an offer, so its title has to fall back to a
    // general word.
    d.c.setHasLoadedCatalog(false);
    QCOMPARE(s.livePool(), std::nullopt);
    QCOMPARE(s.title(), QStringLiteral("Offer"));
}

void OfferActionsTest::detailsSummary()
{
    // The time is passed in, so the result doesn't change with the day the test is run. The expiry
    // 2027-06-30 further down lies after this moment and counts as not expired.
    const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
    QVERIFY(!DetailsSummaryContent::of(std::nullopt, now).hasDetails);
    WharfenPromoDetails d = details(QStringLiteral("oneTime"), QStringLiteral("production"), expiredDay);
    d.territoryCodes = QStringList{"US", "DE", "FR", "IT", "ES"};
    DetailsSummaryContent content = DetailsSummaryContent::of(d, now);
    QCOMPARE(content.headerTitle, QStringLiteral("One-time codes"));
    QCOMPARE(content.headerSymbol, QStringLiteral("ticket"));
    QVERIFY(content.expired);
    QCOMPARE(content.territoryTitle, std::nullopt); // five show no disclosure
    // The sixth territory is the first to bring the disclosure, and its title counts them: 5 give
    // none, 6 give "View 6 Territory Codes". The list keeps the order in which they were added.
    d.territoryCodes->append(QStringLiteral("JP"));
    d.codeKind = QStringLiteral("custom");
    d.expiresOn = QStringLiteral("2027-06-30");
    content = DetailsSummaryContent::of(d, now);
    QCOMPARE(content.headerTitle, QStringLiteral("Reusable custom code"));
    QVERIFY(!content.expired);
    QCOMPARE(content.territoryTitle, std::optional<QString>(QStringLiteral("View 6 Territory Codes")));
    QCOMPARE(content.territoryList, QStringLiteral("US, DE, FR, IT, ES, JP"));
    QCOMPARE(content.lines, d.summaryLines());
}

// The test class is defined in a .cpp with Q_OBJECT, so the moc output has to be included at the
// end, after the class is known.
QTEST_MAIN(OfferActionsTest)
#include "tst_offeractions.moc"
