// Editing an offer and its Promo Page over the fake service: the form filled
// from the offer with its locks, a save carrying the revision it was based
// on, a refusal (409) shown inline with the edits kept, a reload taking the
// service's details and update time, and the Promo Page's save rules with
// typed values out of range.

#include "kit/KippetContainers.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/SheetKeys.h"
#include "tests/sync/HandoutFlow.h"
#include "tests/sync/PublicationFixture.h"
#include "views/offermgmt/DistributionState.h"
#include "views/offermgmt/DistributionView.h"
#include "views/offermgmt/EditOfferSheet.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::synctest;
using kippet::offermgmt::DistributionState;
using kippet::offermgmt::EditOfferState;
using kippet::testsupport::await;
using kippet::testsupport::FakeWharfenService;

namespace {

// One pattern serves both methods: the tests register GET on it for loading the page and PUT for
// saving it.
const QString distributionRoute =
    FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/distribution"));

// Builds the record the service sends for a load or a save. The update time is the same in each
// answer, and the conflict test relies on it: that is the time it expects to come back in
// expectedUpdatedAt.
QJsonObject distributionAnswer(qint64 webCodes, qint64 available, bool enabled)
{
    WharfenPromoDistribution d;
    d.productId = QStringLiteral("app-1");
    d.offerId = QStringLiteral("o1");
    d.webCodeCount = webCodes;
    d.availableCount = available;
    d.heldCount = 4;
    d.enabled = enabled;
    d.updatedAt = QStringLiteral("2026-12-17T09:00:00Z");
    return QJsonObject{{"distribution", json::encode(d)}};
}

// Takes a copy of the fixture's second offer as the controller holds it now, so the first product
// must have at least two. Tests can change the copy without touching the controller.
WharfenPromoPool editedOffer(const PublicationFixture &f)
{
    return f.controller->products().first().offers[1];
}

} // namespace

class OfferEditingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formIsFilledFromTheOffer_data();
    void formIsFilledFromTheOffer();
    void saveCarriesItsRevision();
    void refusedSaveIsShownInlineWithTheEditsKept();
    void reloadTakesTheServiceVersion();
    void promoPageSaveRules_data();
    void promoPageSaveRules();
    void promoPageSaveAndConflict();
    void promoPageIsAPageInsideTheEditingSheet();
    void keysSaveOnlyFromAField_data();
    void keysSaveOnlyFromAField();
};

void OfferEditingTest::formIsFilledFromTheOffer_data()
{
    QTest::addColumn<bool>("details");
    QTest::addColumn<qint64>("codes");
    QTest::addColumn<std::optional<QString>>("expiry");
    QTest::addColumn<bool>("codeOptionsLocked");
    QTest::addColumn<bool>("expirationLocked");
    // The rows show two separate locks. The code options lock once there are details and codes;
    // the expiration needs an expiry value as well, and one that is present but empty counts. With
    // codes and no expiry at all, the date can still be filled in.
    QTest::newRow("no details") << false << qint64(5) << std::optional<QString>() << false << false;
    QTest::newRow("details, no codes") << true << qint64(0) << std::optional<QString>("2027-01-31") << false << false;
    QTest::newRow("details, codes, expiry") << true << qint64(5) << std::optional<QString>("2027-01-31") << true << true;
    QTest::newRow("details, codes, empty expiry") << true << qint64(5) << std::optional<QString>("") << true << true;
    QTest::newRow("details, codes, no expiry") << true << qint64(5) << std::optional<QString>() << true << false;
}

void OfferEditingTest::formIsFilledFromTheOffer()
{
    QFETCH(bool, details);
    QFETCH(qint64, codes);
    QFETCH(std::optional<QString>, expiry);
    QFETCH(bool, codeOptionsLocked);
    QFETCH(bool, expirationLocked);

    WharfenPromoPool pool = cycletest::offer(QStringLiteral("o1"), codes);
    pool.name = QStringLiteral("Launch Week");
    if (details) {
        WharfenPromoDetails d;
        d.productKind = QStringLiteral("consumable");
        // The price goes in as a number and has to come back as the text "5.0", while the
        // territory list comes back joined as "US, DE".
        d.originalPrice = 5;
        d.territoryCodes = QStringList{"US", "DE"};
        d.expiresOn = expiry;
        pool.details = d;
    }
    const offers::ClassifyInputs inputs = EditOfferState::inputsForPool(pool);
    QCOMPARE(inputs.codeOptionsLocked, codeOptionsLocked);
    QCOMPARE(inputs.expirationLocked, expirationLocked);
    QVERIFY(inputs.showPublicName);
    QVERIFY(!inputs.requireExpiration);
    const OfferClassifyFields fields = EditOfferState::fieldsForPool(pool);
    QCOMPARE(fields.name, QStringLiteral("Launch Week"));
    // Neither branch sets a code kind or an environment, so these two checks prove the defaults,
    // with and without details.
    QCOMPARE(fields.codeKind, QStringLiteral("oneTime"));
    QCOMPARE(fields.environment, QStringLiteral("production"));
    if (details) {
        QCOMPARE(fields.productKind, std::optional(AppleIAPType::consumable));
        QCOMPARE(fields.originalPriceText, QStringLiteral("5.0"));
        QCOMPARE(fields.territoryCodesText, QStringLiteral("US, DE"));
    } else {
        // Without details the product kind is the explicit value unspecified and not an empty
        // optional, while the text fields stay empty.
        QCOMPARE(fields.productKind, std::optional(AppleIAPType::unspecified));
        QVERIFY(fields.originalPriceText.isEmpty());
        QVERIFY(fields.customerEligibility.isEmpty());
    }
}

void OfferEditingTest::saveCarriesItsRevision()
{
    PublicationFixture f;
    EditOfferState s(*f.controller, f.controller->products().first(), editedOffer(f));
    QSignalSpy dismissed(&s, &EditOfferState::dismissRequested);
    OfferClassifyFields fields = s.form()->fields();
    // The blanks and the line break are there to be trimmed: the request has to carry just "Spring
    // Sale".
    fields.name = QStringLiteral("  Spring Sale\n");
    s.form()->setFields(fields);
    QVERIFY(s.canSave());
    QVERIFY(await(s.save()));
    QCOMPARE(dismissed.count(), 1);
    const QJsonObject body = f.detailsRoute().calls().first().json;
    QCOMPARE(body.value("publicName").toString(), QStringLiteral("Spring Sale"));
    // This is the update time of the offer the form was filled from. It goes with the save so that
    // the service can refuse when the offer has changed since.
    QCOMPARE(body.value("expectedUpdatedAt").toString(), QStringLiteral("2026-02-02T00:00:00Z"));

    // An offer that never had an update time is saved without one.
    WharfenPromoPool unstamped = editedOffer(f);
    unstamped.detailsUpdatedAt.reset();
    EditOfferState fresh(*f.controller, f.controller->products().first(), unstamped);
    QVERIFY(await(fresh.save()));
    // Without a known update time the key is left out of the request altogether, not sent as null
    // or as empty text.
    QVERIFY(!f.detailsRoute().calls().last().json.contains("expectedUpdatedAt"));
}

void OfferEditingTest::refusedSaveIsShownInlineWithTheEditsKept()
{
    PublicationFixture f;
    offermgmt::EditOfferSheet sheet(*f.controller, f.controller->products().first(), editedOffer(f));
    sheet.show();
    QVERIFY(sheet.errorBanner()->isHidden());
    OfferClassifyFields fields = sheet.state()->form()->fields();
    fields.name = QStringLiteral("Summer");
    fields.iapName = QStringLiteral("Gold Pack");
    sheet.state()->form()->setFields(fields);
    // Queued as the answer to the save, with a status and a message of its own. The banner has to
    // show this message word for word.
    f.detailsRoute().answer(FakeWharfenService::failure(409, QStringLiteral("stale_details"),
                                                        QStringLiteral("Someone else changed this offer.")));
    QSignalSpy answered(f.controller.get(), &WharfenSyncController::isWorkingChanged);
    // Goes through the real button, so nothing can be awaited directly and the checks that follow
    // have to poll.
    sheet.saveButton()->click();
    QTRY_COMPARE(f.detailsRoute().count(), 1);
    // The request is counted before its answer has been dealt with. Only when the controller is
    // idle again and the banner shows is the refusal fully handled.
    QTRY_VERIFY(!f.controller->isWorking() && !sheet.errorBanner()->isHidden());
    QCOMPARE(sheet.errorBanner()->text(), QStringLiteral("Someone else changed this offer."));
    QVERIFY(sheet.isVisible()); // still open
    QCOMPARE(sheet.state()->form()->fields().name, QStringLiteral("Summer"));
    QCOMPARE(sheet.state()->form()->fields().iapName, QStringLiteral("Gold Pack"));
    // The same edits can be sent again at once, without having to change something first.
    QVERIFY(sheet.saveButton()->isEnabled());
}

void OfferEditingTest::reloadTakesTheServiceVersion()
{
    PublicationFixture f;
    // Kept as it was handed in, because the locks are compared with it after the reload.
    const WharfenPromoPool handedIn = editedOffer(f);
    EditOfferState s(*f.controller, f.controller->products().first(), handedIn);
    OfferClassifyFields edits = s.form()->fields();
    // An edit that was never saved. The reload replaces it, unlike a refused save, which keeps
    // what was typed.
    edits.name = QStringLiteral("Unsaved");
    s.form()->setFields(edits);

    WharfenPromoProduct changed = f.controller->products().first();
    changed.offers[1].name = QStringLiteral("Renamed Elsewhere");
    WharfenPromoDetails d;
    d.currencyCode = QStringLiteral("EUR");
    // The new details hold a currency and nothing else, so EUR in the form can only come from the
    // service's answer.
    changed.offers[1].details = d;
    changed.offers[1].detailsUpdatedAt = QStringLiteral("2026-03-03T00:00:00Z");
    // Changes only what the service will answer. The controller keeps its old list until
    // reloadLatest() fetches the catalog.
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({changed})));
    await(s.reloadLatest());
    QCOMPARE(s.form()->fields().name, QStringLiteral("Renamed Elsewhere"));
    QCOMPARE(s.form()->fields().currencyCode, QStringLiteral("EUR"));
    QCOMPARE(s.revision(), std::optional<QString>(QStringLiteral("2026-03-03T00:00:00Z")));
    // The locks still follow the offer that was handed in.
    QCOMPARE(s.form()->inputs(), EditOfferState::inputsForPool(handedIn));

    // The offer leaves the list: a reload changes nothing.
    changed.offers.removeAt(1);
    f.catalog().byDefault(FakeWharfenService::json(catalogAnswer({changed})));
    await(s.reloadLatest());
    QCOMPARE(s.form()->fields().name, QStringLiteral("Renamed Elsewhere"));
    QCOMPARE(s.revision(), std::optional<QString>(QStringLiteral("2026-03-03T00:00:00Z")));
}

void OfferEditingTest::promoPageSaveRules_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("loadedOn");
    QTest::addColumn<qint64>("typed");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("canSave");
    // The page loads with 7 codes and switched on, so typing 7 and leaving it on is no change and
    // there is nothing to save. Changing either the count or the switch is enough, as "page off
    // only" shows.
    QTest::newRow("unchanged") << qint64(10) << "production" << true << qint64(7) << true << false;
    // The count may run from 0 to the available count, both included: with 10 available, 10 and 0
    // can be saved while 11 and -1 can't.
    QTest::newRow("exactly the available count") << qint64(10) << "production" << true << qint64(10) << true << true;
    QTest::newRow("above the available count") << qint64(10) << "production" << true << qint64(11) << true << false;
    QTest::newRow("negative") << qint64(10) << "production" << true << qint64(-1) << true << false;
    QTest::newRow("zero") << qint64(10) << "production" << true << qint64(0) << true << true;
    QTest::newRow("page off only") << qint64(10) << "production" << true << qint64(7) << false << true;
    // The stepper's maximum is 1 even with nothing available, so 1 can be reached in the control.
    // The save rule has to refuse it on its own.
    QTest::newRow("nothing available, stepped to 1") << qint64(0) << "production" << false << qint64(1) << false << false;
    // A sandbox offer can't be saved with the page on, but it can be turned off. A page that is
    // already on can thus still be taken down.
    QTest::newRow("sandbox with the page on") << qint64(10) << "sandbox" << true << qint64(5) << true << false;
    QTest::newRow("sandbox turned off") << qint64(10) << "sandbox" << true << qint64(5) << false << true;
}

void OfferEditingTest::promoPageSaveRules()
{
    QFETCH(qint64, available);
    QFETCH(QString, environment);
    QFETCH(bool, loadedOn);
    QFETCH(qint64, typed);
    QFETCH(bool, switchOn);
    QFETCH(bool, canSave);

    handouttest::FlowFixture fx;
    const WharfenPromoPool pool =
        handouttest::offerWith(QStringLiteral("o1"), handouttest::details(QStringLiteral("oneTime"), environment));
    handouttest::ready(fx.f, {cycletest::app(QStringLiteral("app-1"), {pool})}, {});
    // The loaded count is 7, or 0 when nothing is available, so that the record never claims more
    // codes than there are.
    fx.f.fake.on("GET", distributionRoute)
        .byDefault(FakeWharfenService::json(distributionAnswer(available == 0 ? 0 : 7, available, loadedOn)));
    DistributionState s(fx.c, fx.c.products().first(), pool, false);
    QVERIFY(s.loading());
    // Before the load there is no record to compare with or to take an update time from, so saving
    // is off.
    QVERIFY(!s.canSave());
    await(s.load());
    QVERIFY(!s.loading());
    QVERIFY(s.distribution());
    // With 0 available this gives 1, which keeps the stepper's range from shrinking to nothing;
    // with 10 it gives 10.
    QCOMPARE(s.stepperMaximum(), std::max<qint64>(1, available));
    QCOMPARE(s.canShowOnPage(), environment == QLatin1String("production"));
    // The typed value has to be kept as it is. Were 11 cut down to 10, it would become the savable
    // count of the row before and the mistake would go unnoticed.
    s.setWebCount(typed);
    s.setEnabled(switchOn);
    QCOMPARE(s.canSave(), canSave);
}

void OfferEditingTest::promoPageSaveAndConflict()
{
    handouttest::FlowFixture fx;
    const WharfenPromoPool pool = cycletest::offer(QStringLiteral("o1"));
    handouttest::ready(fx.f, {cycletest::app(QStringLiteral("app-1"), {pool})}, {});
    fx.f.fake.on("GET", distributionRoute).byDefault(FakeWharfenService::json(distributionAnswer(7, 10, true)));
    auto &saves = fx.f.fake.on("PUT", distributionRoute);
    // The refusal is used up by the first save. The second one gets the default answer set on the
    // next line, which accepts the 3 codes.
    saves.answer(FakeWharfenService::failure(409, QStringLiteral("conflict"), QStringLiteral("The Promo Page changed.")));
    saves.byDefault(FakeWharfenService::json(distributionAnswer(3, 10, true)));
    fx.f.fake.on("GET", cycletest::catalogPath)
        .byDefault(FakeWharfenService::json(catalogAnswer(fx.c.products())));

    DistributionState s(fx.c, fx.c.products().first(), pool, false);
    QSignalSpy dismissed(&s, &DistributionState::dismissRequested);
    await(s.load());
    s.setWebCount(3);
    QVERIFY(!await(s.save()));
    QCOMPARE(s.errorMessage(), OptionalText(QStringLiteral("The Promo Page changed.")));
    QCOMPARE(s.webCount(), qint64(3)); // the edit stays, on the loaded record
    QVERIFY(s.distribution());
    QCOMPARE(dismissed.count(), 0);
    // The same state saves again with no reload and no new typing in between, and only this
    // success dismisses the page.
    QVERIFY(await(s.save()));
    QCOMPARE(dismissed.count(), 1);
    QCOMPARE(saves.count(), 2);
    // Both saves carry the time of the loaded record. The refusal doesn't swap in another revision
    // behind the user's back.
    for (const FakeWharfenService::Call &call : saves.calls())
        QCOMPARE(call.json["expectedUpdatedAt"].toString(), QStringLiteral("2026-12-17T09:00:00Z"));
}

void OfferEditingTest::promoPageIsAPageInsideTheEditingSheet()
{
    PublicationFixture f;
    f.fake.on("GET", distributionRoute).byDefault(FakeWharfenService::json(distributionAnswer(7, 10, true)));
    offermgmt::EditOfferSheet sheet(*f.controller, f.controller->products().first(), editedOffer(f));
    sheet.show();
    sheet.promoPageButton()->click();
    // The page exists only while it is shown: it is null again after going back, so it must not be
    // held across that step.
    QVERIFY(sheet.distributionPage());
    QVERIFY(sheet.distributionPage()->state()->embedded());
    QVERIFY(sheet.backButton()->isVisible());
    // The load is finished before Escape takes the page away, so its answer can't arrive in the
    // middle of that.
    QTRY_VERIFY(!sheet.distributionPage()->state()->loading());
    // Escape goes back to the form, the sheet stays open.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(!sheet.distributionPage());
    QVERIFY(sheet.isVisible());
    QVERIFY(sheet.saveButton()->isVisible());
}

void OfferEditingTest::keysSaveOnlyFromAField_data()
{
    QTest::addColumn<bool>("promoPage");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<int>("saves");
    // Runs the same four ways out on both sheets, which makes eight rows. The last column is the
    // number of save requests expected by the end.
    for (const bool promoPage : {false, true}) {
        const char *sheet = promoPage ? "Promo Page" : "Edit Offer";
        QTest::addRow("%s: Return on Cancel", sheet) << promoPage << "cancel" << 0;
        QTest::addRow("%s: Escape", sheet) << promoPage << "escape" << 0;
        QTest::addRow("%s: window close", sheet) << promoPage << "close" << 0;
        QTest::addRow("%s: Return in a field", sheet) << promoPage << "field" << 1;
    }
}

// With edits made: Cancel + Return, Escape and the window's close send
// nothing; Return in a field saves, the sheet's safe default.
void OfferEditingTest::keysSaveOnlyFromAField()
{
    QFETCH(bool, promoPage);
    QFETCH(QString, leave);
    QFETCH(int, saves);
    // Only one of the two fixtures is built. They are declared before the sheet so that the sheet
    // is destroyed first, while the controller it refers to still exists.
    std::optional<handouttest::FlowFixture> flow;
    std::optional<PublicationFixture> publication;
    std::unique_ptr<kit::KippetSheet> sheet;
    FakeWharfenService::Route *route = nullptr;
    if (promoPage) {
        handouttest::FlowFixture &fx = flow.emplace();
        const WharfenPromoPool pool = cycletest::offer(QStringLiteral("o1"));
        handouttest::ready(fx.f, {cycletest::app(QStringLiteral("app-1"), {pool})}, {});
        fx.f.fake.on("GET", distributionRoute).byDefault(FakeWharfenService::json(distributionAnswer(7, 10, true)));
        route = &fx.f.fake.on("PUT", distributionRoute);
        route->byDefault(FakeWharfenService::json(distributionAnswer(3, 10, true)));
        fx.f.fake.on("GET", cycletest::catalogPath).byDefault(FakeWharfenService::json(catalogAnswer(fx.c.products())));
        // The plain pointer is kept for access to state(), which the KippetSheet pointer doesn't
        // give. The unique_ptr remains the owner.
        auto *promo = new offermgmt::DistributionSheet(fx.c, fx.c.products().first(), pool);
        sheet.reset(promo);
        sheet->show();
        // The count can only be changed against a loaded record, so the edit has to wait for the
        // service's answer.
        QTRY_VERIFY(promo->state()->distribution() && !promo->state()->loading());
        promo->state()->setWebCount(3);
        // A save has to be possible at this point. Otherwise the rows expecting 0 requests would
        // pass simply because there was nothing to send.
        QVERIFY(promo->state()->canSave());
    } else {
        PublicationFixture &f = publication.emplace();
        auto *edit = new offermgmt::EditOfferSheet(*f.controller, f.controller->products().first(), editedOffer(f));
        sheet.reset(edit);
        route = &f.detailsRoute();
        OfferClassifyFields fields = edit->state()->form()->fields();
        fields.name = QStringLiteral("Spring Sale");
        edit->state()->form()->setFields(fields);
        QVERIFY(edit->state()->canSave());
        sheet->show();
    }
    QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QPushButton *cancel = nullptr;
    for (QPushButton *button : sheet->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Cancel"))
            cancel = button;
    QLineEdit *field = nullptr;
    // Takes the first field that can be typed in. A hidden, disabled or read-only one would not
    // stand for a user pressing Return after an edit.
    for (QLineEdit *edit : sheet->findChildren<QLineEdit *>())
        if (!field && edit->isVisibleTo(sheet.get()) && edit->isEnabled() && !edit->isReadOnly())
            field = edit;
    // Ends the test here if either is missing, before a key press is sent to a null widget.
    QVERIFY(cancel && field);

    if (leave == QLatin1String("cancel"))
        testsupport::pressIn(cancel, Qt::Key_Return);
    else if (leave == QLatin1String("escape"))
        testsupport::pressIn(field, Qt::Key_Escape);
    else if (leave == QLatin1String("close"))
        QVERIFY(sheet->close());
    else
        testsupport::pressIn(field, Qt::Key_Return);
    // Each way out closes the sheet exactly once, the successful save included, so this one wait
    // fits all the rows.
    QTRY_COMPARE(finished.count(), 1);
    // A request sent while closing could arrive late. This short wait gives it the chance to be
    // counted before 0 is taken as the result.
    QTest::qWait(20);
    QCOMPARE(route->count(), saves);
}

// Sets up the QApplication before any slot runs, and the sheets can't be built without one.
QTEST_MAIN(OfferEditingTest)
#include "tst_offerediting.moc"
