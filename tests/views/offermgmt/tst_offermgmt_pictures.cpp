// Pictures of every offer management sheet, at 1x and 2x, light and dark,
// in states worth looking at: loaded, with errors and waiting lines.

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "tests/support/ScreenImages.h"
#include "tests/sync/DeletionService.h"
#include "tests/sync/HandoutFlow.h"
#include "views/offermgmt/AppClearSheet.h"
#include "views/offermgmt/CustomOfferPage.h"
#include "views/offermgmt/DeleteCodesSheet.h"
#include "views/offermgmt/DistributionView.h"
#include "views/offermgmt/EditOfferSheet.h"
#include "views/offermgmt/MasterHandoutSheet.h"
#include "views/offermgmt/OfferManagement.h"
#include "views/offermgmt/PromoDetailsSummary.h"
#include "views/offermgmt/RedeemSheet.h"
#include "views/offermgmt/UnlistedBanksSheet.h"

#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kippet;
using namespace kippet::handouttest;
using namespace kippet::offermgmt;

namespace {

const QString picturesFolder = QStringLiteral("views/offermgmt");

// The QVERIFY2 and QCOMPARE macros return only from this helper. A failed check records the
// failure and skips the rendering of that one picture, while the calling test goes on to its next
// step.
void picture(QWidget *widget, const QString &name, QSize size)
{
    // Rules and buttons come from the kit, so a dark sheet shows no glaring
    // line and no light Qt button.
    for (const QFrame *frame : widget->findChildren<QFrame *>())
        QVERIFY2(frame->frameShape() != QFrame::HLine, qPrintable(name));
    // findChildren searches the whole tree below the widget, so a plain QPushButton deep inside a
    // nested card is caught too. The button's text goes into the message because the picture's
    // name alone would not tell which one it was.
    for (const QPushButton *button : widget->findChildren<QPushButton *>())
        QVERIFY2(qobject_cast<const kit::KippetButtonBase *>(button), qPrintable(name + QStringLiteral(": ") + button->text()));
    // Four images are two scales times two colour schemes, so adding a scale or scheme to the
    // renderer means changing this number.
    QCOMPARE(testsupport::renderScreen(widget, picturesFolder, name, size).size(), 4);
}

// An app of four offers: one-time codes in two hand-outs, Sandbox codes, a
// reusable code, an expired offer.
struct PictureDesk : FlowFixture {
    // The order of the offers in the product fixes the indexes the tests pass to offer(): 0 is o1,
    // 1 is the Sandbox offer, 2 the reusable code and 3 the expired one.
    PictureDesk()
    {
        // The last argument agrees with the hand-outs below: h1 has three codes and h2 two, which
        // makes 5 for o1, and hs has the 2 of o2. Offers without a hand-out pass 0. Change both
        // together.
        WharfenPromoPool o1 = offerWith(QStringLiteral("o1"), details(), 5);
        o1.name = QStringLiteral("Spring Launch");
        o1.details->iapName = QStringLiteral("Gold Pack");
        o1.details->productKind = QStringLiteral("app");
        o1.details->territoryCodes = QStringList{"US", "DE", "FR", "IT", "ES", "JP", "GB"};
        o1.detailsUpdatedAt = QStringLiteral("2026-12-01T10:00:00Z");
        WharfenPromoPool o2 =
            offerWith(QStringLiteral("o2"), details(QStringLiteral("oneTime"), QStringLiteral("sandbox")), 2);
        o2.name = QStringLiteral("Tester Codes");
        WharfenPromoPool o3 = offerWith(QStringLiteral("o3"), details(QStringLiteral("custom")), 0);
        o3.name = QStringLiteral("Launch Party");
        o3.customCode = customCode();
        WharfenPromoPool o4 = offerWith(
            QStringLiteral("o4"), details(QStringLiteral("oneTime"), QStringLiteral("production"), expiredDay), 0);
        o4.name = QStringLiteral("Winter Sale");
        WharfenPromoProduct product = cycletest::app(QStringLiteral("app-1"), {o1, o2, o3, o4});
        product.name = QStringLiteral("Pocket Atlas");
        product.appStoreId = QStringLiteral("777");
        ready(f, {product},
              {cycletest::handoff("h1", "app-1", "o1", {"a1", "a2", "a3"}),
               cycletest::handoff("h2", "app-1", "o1", {"a4", "a5"}),
               cycletest::handoff("hs", "app-1", "o2", {"s1", "s2"})});
        // The handler keeps a pointer to this desk and passes its controller on each call, so a
        // desk must stay where it was built and must not be copied or moved.
        f.fake.on("POST", cycletest::completePath)
            .handle([this](const FakeWharfenService::Call &call) { return completionAnswer(call, c); });
    }
    WharfenPromoProduct product() const { return c.products().first(); }
    // Both accessors return a fresh copy of what the controller holds at that moment. The index is
    // not checked, so it must be from 0 to 3.
    WharfenPromoPool offer(int index) const { return c.products().first().offers[index]; }
};

} // namespace

// Each slot builds its own fixture, so nothing carries over between slots. Inside a slot the
// sheets share one fixture, so a block that changes the controller or the service affects the
// blocks after it unless it undoes the change.
class OfferMgmtPicturesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void editingSheets();
    void redeemSheet();
    void deletionSheets();
    void handoutSheets();
    void customOfferPage();
};

void OfferMgmtPicturesTest::editingSheets()
{
    PictureDesk d;
    {
        // An error from before the sheet opened is not the sheet's.
        d.c.setErrorMessage(QStringLiteral("An earlier sync failed."));
        EditOfferSheet sheet(d.c, d.product(), d.offer(0));
        // Its own reload fails.
        d.f.fake.on("GET", cycletest::catalogPath)
            .answer(FakeWharfenService::failure(409, QStringLiteral("offer_changed"),
                                                QStringLiteral("Someone else changed this offer.")));
        await(sheet.state()->reloadLatest());
        QVERIFY(sheet.state()->errorMessage());
        picture(&sheet, QStringLiteral("edit-offer"), {520, 760});
        // The later sheets use the same controller, so its error is cleared before they open.
        d.c.setErrorMessage(std::nullopt);
    }
    WharfenPromoDistribution served;
    // The ids must be those of the product and offer the sheets below are opened with, here app-1
    // and offer(0).
    served.productId = QStringLiteral("app-1");
    served.offerId = QStringLiteral("o1");
    served.webCodeCount = 12;
    served.availableCount = 40;
    served.heldCount = 6;
    served.enabled = true;
    served.updatedAt = QStringLiteral("2026-12-17T09:00:00Z");
    d.f.fake.on("GET", FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/distribution")))
        .byDefault(FakeWharfenService::json(QJsonObject{{"distribution", json::encode(served)}}));
    {
        DistributionSheet sheet(d.c, d.product(), d.offer(0));
        // Taken before anything waits for the load to end, so this line must stay ahead of the
        // QTRY_VERIFY.
        picture(&sheet, QStringLiteral("promo-page-loading"), {440, 420});
        QTRY_VERIFY(!sheet.state()->loading());
        // The served count is 12, so 20 gives the picture a count that differs from the stored
        // one.
        sheet.state()->setWebCount(20);
        picture(&sheet, QStringLiteral("promo-page"), {440, 520});
    }
    {
        EditOfferSheet sheet(d.c, d.product(), d.offer(0));
        sheet.show();
        sheet.showPromoPage();
        // The page is tested for null first, because QTRY_VERIFY evaluates the expression
        // repeatedly and state() may only be called once the page exists.
        QTRY_VERIFY(sheet.distributionPage() && !sheet.distributionPage()->state()->loading());
        picture(&sheet, QStringLiteral("edit-offer-promo-page"), {520, 760});
    }
}

void OfferMgmtPicturesTest::redeemSheet()
{
    PictureDesk d;
    {
        // The opener reports that the link could not be opened. redeem() below still returns true,
        // so the second picture shows a redemption that succeeded without its link opening.
        RedeemSheet sheet(d.c, d.product(), d.offer(0), [](const QUrl &) { return false; });
        picture(&sheet, QStringLiteral("redeem"), {460, 560});
        QVERIFY(await(sheet.state()->redeem()));
        picture(&sheet, QStringLiteral("redeem-not-opened"), {460, 640});
    }
    // The opener can stay empty because this sheet is only drawn and redeem() is not called on it.
    RedeemSheet sandbox(d.c, d.product(), d.offer(1), {});
    picture(&sandbox, QStringLiteral("redeem-sandbox"), {460, 560});
}

void OfferMgmtPicturesTest::deletionSheets()
{
    using namespace kippet::deletiontest;
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2", "c3", "c4"}}, {QStringLiteral("offer-2"), {"d1"}}});
    // This is a reference into the service's own entry, so setting selectionLimited further down
    // changes what the next sheet is served.
    WharfenDeletionPreview &served = f.service.offerPreviews[app + QStringLiteral(":") + offer];
    // Of the four codes c1 and c3 are unused, and c3 is also held here. heldHere is 1 to match
    // that one-item list, while the 2 held elsewhere are a bare count without ids.
    served.unusedCodeIds = QStringList{"c1", "c3"};
    served.heldHereCodeIds = QStringList{"c3"};
    served.heldHere = 1;
    served.heldElsewhere = 2;
    {
        DeleteCodesSheet sheet(*f.controller, app, offer, QStringLiteral("Pocket Atlas"), std::nullopt,
                               WharfenCodeDeletionMode::unused);
        sheet.show();
        QTRY_VERIFY(sheet.state()->preview());
        picture(&sheet, QStringLiteral("delete-codes"), {500, 760});
    }
    served.selectionLimited = true;
    {
        DeleteCodesSheet sheet(*f.controller, app, offer, QStringLiteral("Pocket Atlas"), std::nullopt,
                               WharfenCodeDeletionMode::offer);
        sheet.show();
        QTRY_VERIFY(sheet.state()->preview());
        // Set only once the preview has arrived, so the picture shows a loaded sheet with a
        // deletion still waiting. It is emptied again afterwards because the controller is shared
        // with the next sheets.
        f.controller->setPendingDeletions({deletionOf(app, offer, {QStringLiteral("c9")})});
        picture(&sheet, QStringLiteral("delete-offer-limited"), {500, 860});
        f.controller->setPendingDeletions({});
    }
    {
        // The preview cannot be loaded: the sheet says why.
        f.service.reach = Reach::offline;
        // The service goes offline before the sheet is built, so its very first load fails. The
        // wait is therefore for an error and not for a preview.
        DeleteCodesSheet sheet(*f.controller, app, offer, QStringLiteral("Pocket Atlas"), std::nullopt,
                               WharfenCodeDeletionMode::all);
        sheet.show();
        QTRY_VERIFY(sheet.state()->errorMessage());
        picture(&sheet, QStringLiteral("delete-codes-failed"), {500, 560});
        // Without this the next sheet could not load its previews and its wait would time out.
        f.service.reach = Reach::answers;
    }
    {
        AppClearSheet sheet(*f.controller, f.controller->products().first());
        sheet.show();
        QTRY_VERIFY(sheet.state()->previews());
        picture(&sheet, QStringLiteral("clear-app-codes"), {520, 700});
    }
}

void OfferMgmtPicturesTest::handoutSheets()
{
    PictureDesk d;
    {
        MasterHandoutSheet sheet(d.c, d.product());
        sheet.show();
        sheet.state()->setQuantity(QStringLiteral("o1"), 3);
        // o3 has no one-time codes of its own, so this puts a reusable code next to three of the
        // five codes of o1.
        sheet.state()->setQuantity(QStringLiteral("o3"), 1);
        picture(&sheet, QStringLiteral("copy-several-offers"), {480, 900});
        QVERIFY(await(sheet.state()->copySelected()));
        picture(&sheet, QStringLiteral("copy-several-offers-copied"), {480, 1100});
    }
    // Neither app-old nor app-gone is in the catalog, which holds only app-1. That is what makes
    // these two reservations unlisted.
    WharfenHandoff unlisted = cycletest::handoff("u1", "app-old", "o-old", {"x1", "x2"});
    unlisted.productName = QStringLiteral("Old Atlas");
    unlisted.offerName = QStringLiteral("Autumn Promo");
    Handoffs handoffs = d.c.handoffs();
    handoffs << unlisted << cycletest::handoff("u2", "app-gone", "o-gone", {"y1"});
    d.c.setHandoffs(handoffs);
    {
        UnlistedBanksSheet sheet(d.c);
        // Its own sync fails.
        d.f.fake.on("GET", cycletest::catalogPath)
            .answer(FakeWharfenService::failure(503, QStringLiteral("unavailable"),
                                                QStringLiteral("Wharfen is busy. Try again in a moment.")));
        await(sheet.state()->syncNow());
        QVERIFY(sheet.state()->errorMessage());
        picture(&sheet, QStringLiteral("unlisted-reservations"), {480, 760});
    }
    // Keeps h1, h2 and hs from the front of the list and drops the appended u1 and u2, which
    // leaves the sheet nothing to show. A further hand-out in PictureDesk would need a larger
    // number here.
    d.c.setHandoffs(handoffs.mid(0, 3));
    UnlistedBanksSheet empty(d.c);
    picture(&empty, QStringLiteral("unlisted-reservations-empty"), {480, 560});
}

void OfferMgmtPicturesTest::customOfferPage()
{
    PictureDesk d;
    {
        CustomOfferPage page(d.c, d.product(), d.offer(2), {});
        picture(&page, QStringLiteral("custom-offer"), {600, 900});
    }
    // The summary and the quick actions as the pages hold them: on a card,
    // on the window's canvas.
    kit::KippetBackdrop backdrop;
    auto *column = new QVBoxLayout(&backdrop);
    auto *card = new kit::KippetCard(14, &backdrop);
    // Every widget here has the card or the backdrop as its parent, so they are deleted with the
    // backdrop at the end of the test.
    card->addWidget(new PromoDetailsSummary(d.offer(0).details, d.c.clock().now(), card));
    column->addWidget(new OfferQuickActions(d.offer(0), false, {}, &backdrop));
    column->addWidget(card);
    // The stretch takes the spare height, which keeps the actions and the card together at the
    // top.
    column->addStretch();
    picture(&backdrop, QStringLiteral("details-summary-and-quick-actions"), {520, 300});
    // Only the flag is cleared. product() and offer(2) are still read below, so the controller's
    // product list must stay filled.
    d.c.setHasLoadedCatalog(false);
    CustomOfferPage gone(d.c, d.product(), d.offer(2), {});
    picture(&gone, QStringLiteral("custom-offer-unavailable"), {600, 400});
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it or the
// test does not link.
QTEST_MAIN(OfferMgmtPicturesTest)
#include "tst_offermgmt_pictures.moc"
