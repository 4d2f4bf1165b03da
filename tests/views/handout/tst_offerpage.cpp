// The offer page on the detail pane's navigation stack, its one-time codes
// section as a widget, and pictures of both.

#include "tests/support/ScreenImages.h"
#include "tests/views/handout/HandoutFixture.h"
#include "views/handout/OfferPage.h"

#include "kit/KippetContentUnavailable.h"
#include "kit/KippetNavigationStack.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>

using namespace kippet;
using namespace kippet::cycletest;
using namespace kippet::handouttest;
using kippet::WharfenOfferAction;
using handout::OfferPage;
using handout::OfferPageState;
using Content = OfferPageState::Content;

// Lets the enum be stored in a QVariant, as the test table's column needs. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Content)

namespace {

// The order of the members matters: they are destroyed from last to first, so the stack goes
// before the desk whose controller the page was given. page is a plain pointer and must not be
// used once the stack has popped it.
struct Page {
    HandoutDesk d;
    kit::KippetNavigationStack stack;
    OfferPage *page;

    explicit Page(qsizetype codes, const std::optional<WharfenPromoDetails> &offerDetails = details())
        : d(codes, offerDetails)
    {
        // The root isn't counted in depth(): with the offer page on top it is 1, and after the pop
        // 0.
        stack.setRoot(new QWidget);
        const WharfenPromoProduct product = d.c.products().first();
        page = OfferPage::push(stack, d.c, product, product.offers.first());
        stack.resize(720, 900);
    }
};

} // namespace

class OfferPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contentByOffer_data();
    void contentByOffer();
    void popsOnceWhenTheOfferLeaves();
    void openedOnAMissingOfferStays();
    void manageActsOnTheCurrentOffer();
    void sectionOpensTheSheetAndSyncsAfter();
    void pictures();
};

void OfferPageTest::contentByOffer_data()
{
    QTest::addColumn<std::optional<WharfenPromoDetails>>("offerDetails");
    QTest::addColumn<Content>("content");
    QTest::newRow("one-time") << std::optional(details()) << Content::oneTime;
    QTest::newRow("sandbox one-time") << std::optional(details("oneTime", "sandbox")) << Content::oneTime;
    // An offer without details is treated as one-time, not as unavailable.
    QTest::newRow("no details") << std::optional<WharfenPromoDetails>() << Content::oneTime;
    QTest::newRow("custom") << std::optional(details("custom")) << Content::customCode;
}

void OfferPageTest::contentByOffer()
{
    QFETCH(std::optional<WharfenPromoDetails>, offerDetails);
    QFETCH(Content, content);
    Page p(2, offerDetails);
    QCOMPARE(p.page->state()->content(), content);
    // The class is compared by its name, namespace included, so renaming or moving OneTimeSection
    // means changing this string, which the compiler won't point out.
    QCOMPARE(p.page->contentWidget()->inherits("kippet::handout::OneTimeSection"), content == Content::oneTime);
}

void OfferPageTest::popsOnceWhenTheOfferLeaves()
{
    Page p(2);
    QSignalSpy dismissed(p.page->state(), &OfferPageState::dismissRequested);
    const PromoProducts listed = p.d.c.products();
    // The app stays listed and only its offers go. The content changes at once, while the pop
    // follows later from the event loop.
    p.d.c.setProducts({app("app-1", {})});
    QCOMPARE(p.page->state()->content(), Content::unavailable);
    QTRY_COMPARE(p.stack.depth(), 0);
    // Back in the list and gone again: nothing more is popped.
    p.stack.push(new QWidget);
    // The plain widget just pushed brings the depth back to 1. If the offer's second departure
    // asked for another pop, this widget would be taken off and the depth would be 0.
    p.d.c.setProducts(listed);
    p.d.c.setProducts({});
    QTest::qWait(20);
    QCOMPARE(dismissed.size(), 1);
    QCOMPARE(p.stack.depth(), 1);
}

// Only an offer that was there and then leaves pops its page. Here o9 was never listed, so the
// page stays and explains itself.
void OfferPageTest::openedOnAMissingOfferStays()
{
    HandoutDesk d(2);
    kit::KippetNavigationStack stack;
    stack.setRoot(new QWidget);
    WharfenPromoProduct product = d.c.products().first();
    WharfenPromoPool gone = offer("o9");
    auto *page = OfferPage::push(stack, d.c, product, gone);
    QSignalSpy dismissed(page->state(), &OfferPageState::dismissRequested);
    QSignalSpy actions(page->state(), &OfferPageState::actionRequested);
    // Changes the product list while o9 is still missing from it, to show that an update alone
    // doesn't count as the offer leaving.
    d.c.setProducts({app("app-1", {offer("o1"), offer("o2")})});
    QTest::qWait(20);
    QCOMPARE(stack.depth(), 1);
    QCOMPARE(dismissed.size(), 0);
    auto *unavailable = qobject_cast<kit::KippetContentUnavailable *>(page->contentWidget());
    QVERIFY(unavailable);
    QCOMPARE(unavailable->titleLabel()->text(), OfferPageState::unavailableTitle);
    QCOMPARE(unavailable->descriptionLabel()->text(), OfferPageState::unavailableDescription);
    // The menu stays; its actions do nothing without the offer.
    QVERIFY(page->menuButton()->isVisibleTo(page));
    QCOMPARE(page->menuButton()->toolTip(), OfferPageState::menuHelp);
    // With no current offer to read, the menu falls back on the one the page was opened with.
    QCOMPARE(page->state()->menuPool().id, "o9");
    page->state()->manage(WharfenOfferAction::edit);
    page->state()->manage(WharfenOfferAction::personalRedeem);
    QTest::qWait(20);
    QCOMPARE(actions.size(), 0);
}

// The page was opened with the offer's old name. The action must carry the offer as listed at the
// moment of the call, so the signal's second argument has the new name.
void OfferPageTest::manageActsOnTheCurrentOffer()
{
    Page p(2);
    QSignalSpy actions(p.page->state(), &OfferPageState::actionRequested);
    PromoProducts renamed = p.d.c.products();
    renamed[0].offers[0].name = QStringLiteral("Renamed");
    p.d.c.setProducts(renamed);
    p.page->state()->manage(WharfenOfferAction::clearUnused);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions[0][0].value<WharfenOfferAction>(), WharfenOfferAction::clearUnused);
    QCOMPARE(actions[0][1].value<WharfenPromoPool>().name, "Renamed");
}

void OfferPageTest::sectionOpensTheSheetAndSyncsAfter()
{
    Page p(4);
    p.stack.show();
    auto *section = qobject_cast<handout::OneTimeSection *>(p.page->contentWidget());
    QVERIFY(section);
    section->state()->setCount(2);
    // The button's text is rendered after the count changes; waiting for it ensures that the click
    // asks for 2 codes.
    QTRY_COMPARE(section->findChild<QPushButton *>("handOut")->text(), "Share 2 Codes");
    QTest::mouseClick(section->findChild<QPushButton *>("handOut"), Qt::LeftButton);
    // sheet() is tested before it is used, as there is none until the codes have been prepared.
    QTRY_VERIFY(section->sheet() && section->sheet()->isVisible());
    QCOMPARE(section->sheet()->state()->preparedCount(), 2);
    // The section's reload on appearing has ended: nothing else runs when
    // the sheet closes.
    QTRY_VERIFY(!p.d.c.isWorking());
    const auto callsBefore = p.d.f.fake.calls().size();
    // Rejecting marks nothing: the two prepared codes are released, and the new calls come from
    // the sync that follows.
    section->sheet()->reject();
    QTRY_VERIFY(p.d.f.fake.calls().size() > callsBefore); // the sync cycle after the sheet
    QTRY_VERIFY(!p.d.c.isWorking());
    QCOMPARE(p.d.c.preparedIDs(), PreparedCodeIDs{});
}

void OfferPageTest::pictures()
{
    {
        // Each block has its own Page, so its stack and desk are gone before the next picture is
        // set up.
        Page p(3);
        p.d.c.setPending({{"p1", "app-9", "h9", {"x", "y"}, std::nullopt}});
        p.d.c.setNotice(QStringLiteral("Marked handed out on this device. Waiting to sync with Wharfen."));
        auto *section = qobject_cast<handout::OneTimeSection *>(p.page->contentWidget());
        // Renders by hand so that the pending hand-out and the notice are in the section before
        // the picture is taken.
        section->renderNow();
        testsupport::renderScreen(&p.stack, QStringLiteral("views/handout"), QStringLiteral("offer-page"), {720, 900});
        // Reserves all 3 codes of the stock and pictures the same page again.
        QVERIFY(p.d.prepare(3));
        section->renderNow();
        testsupport::renderScreen(&p.stack, QStringLiteral("views/handout"), QStringLiteral("offer-page-prepared"),
                                  {720, 900});
        QTRY_VERIFY(!p.d.c.isWorking()); // the page's reload ends before its service goes
    }
    {
        Page p(0);
        PromoProducts none = p.d.c.products();
        // Clears the offer's summary too, so that the page has neither codes on the desk nor
        // counts from the summary to show.
        none[0].offers[0].summary = {};
        p.d.c.setProducts(none);
        // Gives the section time to render the changed offer before the picture.
        QTest::qWait(10);
        testsupport::renderScreen(&p.stack, QStringLiteral("views/handout"), QStringLiteral("offer-page-no-codes"),
                                  {720, 700});
        QTRY_VERIFY(!p.d.c.isWorking());
    }
    HandoutDesk d(2);
    kit::KippetNavigationStack stack;
    stack.setRoot(new QWidget);
    // As o9 isn't among the desk's offers, the page opens on its unavailable content and stays on
    // the stack for the picture.
    OfferPage::push(stack, d.c, d.c.products().first(), offer("o9"));
    testsupport::renderScreen(&stack, QStringLiteral("views/handout"), QStringLiteral("offer-page-unavailable"),
                              {720, 600});
    QTRY_VERIFY(!d.c.isWorking());
}

QTEST_MAIN(OfferPageTest)
#include "tst_offerpage.moc"
