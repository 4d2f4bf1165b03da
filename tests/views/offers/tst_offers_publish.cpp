// The publish sheet as state over the real controllers on the fake service:
// when it may import, its faces and labels, the Promo Page proposal, the
// app it starts with, the purchase prefill and its undo, the Apple batch
// check with its stale answers, the merge of a matched batch, and a
// publication that runs to the end.

#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/Uuid.h"
#include "platform/json/JsonRecord.h"
#include "tests/support/AwaitTask.h"
#include "tests/views/offers/PublishRoutes.h"
#include "tests/views/ControllerFixture.h"
#include "views/offers/PublishSheetState.h"

#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::offers;
using namespace kippet::viewstest;
using testsupport::FakeWharfenService;
using testsupport::await;
using Face = PublishSheetState::Face;
using AppRow = PublishSheetState::AppRow;

// The two enums travel through the test table as QVariant values, which needs them declared as
// metatypes. The macro has to stand outside every namespace, with the full names, and before the
// first addColumn that uses them.
Q_DECLARE_METATYPE(kippet::offers::PublishSheetState::Face)
Q_DECLARE_METATYPE(kippet::offers::PublishSheetState::AppRow)

namespace {

// The number in the file name equals batchID, the id that matchAnswer puts in its reply. The tests
// stage this file with the App Store id "unassigned", which makes it a codes-only download.
const QString batchFile = QStringLiteral("OfferCodeOneTimeUseCodes_6743210987.csv");
const QString batchID = QStringLiteral("6743210987");
const QString lookupPath = FakeWharfenService::promo(QStringLiteral("/apple/resolve-batch"));

// The codes run from CODE1 upwards, so they are distinct within a batch, but two batches made this
// way share their first codes.
QStringList someCodes(int count)
{
    QStringList codes;
    for (int i = 0; i < count; ++i)
        codes.append(QStringLiteral("CODE%1").arg(i + 1));
    return codes;
}

// A form that passes every check.
OfferClassifyFields validForm(const QString &name = QStringLiteral("Spring"))
{
    OfferClassifyFields form;
    form.name = name;
    form.setProductKind(AppleIAPType::consumable);
    form.expiresOn = QStringLiteral("2027-12-31");
    return form;
}

// The sheet state is owned here, while the fixture and the offer are only borrowed, so the fixture
// has to outlive this object. The arrow goes straight to the state: sheet->face() asks the sheet
// itself.
struct Sheet {
    ControllerFixture &f;
    PromoOffer *offer = nullptr;
    std::unique_ptr<PublishSheetState> state;
    PublishSheetState *operator->() const { return state.get(); }
};

// A committed batch of `codes` codes from `filename` for the App Store app
// `adamId`; with a form, the batch was reviewed with it.
PromoOffer *stage(ControllerFixture &f, int codes, const std::optional<OfferClassifyFields> &form = validForm(),
                  const QString &filename = QStringLiteral("a.csv"), const QString &adamId = QStringLiteral("111"))
{
    // The batch goes through the real CSV parser. The same export text and file name are used
    // again for the draft, so the parsed result and the draft describe one batch.
    const CSVParseResult parsed = PromoCSVParser::parse(exportOf(someCodes(codes), adamId), filename);
    std::optional<ImportDraft> draft;
    if (form) {
        draft.emplace(KippetImportFile{exportOf(someCodes(codes), adamId), filename, std::nullopt, std::nullopt},
                      parsed);
        draft->fields = *form;
    }
    // QVERIFY returns without a value and so cannot be used in a function that has a result.
    // qFatal ends the run instead, before a test goes on with an offer that was never stored.
    if (!f.window->commitDraft({{parsed, filename, std::nullopt}}, f.context(), draft, uuid::newId(),
                               f.session().identity))
        qFatal("the batch was not committed");
    // The offer is looked up by its file name, so batches staged in one test need different names
    // to be told apart.
    return f.offerFrom(filename);
}

// A test passes just the inputs it cares about, and the controller and the offer are filled in
// here. appeared() is called as the screen would call it, so a test gets a sheet that has already
// taken its opening steps, such as choosing an app.
Sheet open(ControllerFixture &f, PromoOffer *offer, PublishSheetInputs inputs = {})
{
    inputs.sync = f.controller.get();
    inputs.offer = offer;
    Sheet sheet{f, offer, std::make_unique<PublishSheetState>(std::move(inputs))};
    sheet->appeared();
    return sheet;
}

// Saves the offer as a frozen publication for app p1.
void freeze(ControllerFixture &f, PromoOffer *offer, const QString &productID = QStringLiteral("p1"))
{
    // The pending mark and the saved choices belong together: the sheet shows these values instead
    // of those of the form, so a mark without them would leave it nothing to show.
    offer->setPublicationPending(true);
    offer->setPublishedProductID(productID);
    offer->setPublishedOfferID(QStringLiteral("client-offer"));
    // The saved name differs from the "Spring" of the reviewed form, so a test can tell which of
    // the two the sheet shows.
    offer->setPublicationPoolName(QStringLiteral("Saved name"));
    offer->setPublicationDetailsJSON(QString::fromUtf8(json::encodeBytes(validForm().promoDetails())));
    f.context()->save();
}

// An empty currency leaves currencyCode unset instead of storing empty text. The merge rows need
// this for a side that has no currency at all.
WharfenPromoDetails detailsOf(const QString &currency, std::optional<double> regular, std::optional<double> deal)
{
    WharfenPromoDetails details;
    if (!currency.isEmpty())
        details.currencyCode = currency;
    details.originalPrice = regular;
    details.dealPrice = deal;
    return details;
}

// The service's lookup answer for a batch of app `productID`.
QJsonObject matchAnswer(const QString &productID, const QString &publicName, const WharfenPromoDetails &details,
                        const std::optional<QString> &environment = std::nullopt)
{
    // The match and the verification are separate parts of the answer. Without an environment
    // there is a match but no verification, and with one the verification speaks for the batch as
    // a whole, not for single redemptions.
    QJsonObject match{{"productId", productID},
                      {"publicName", publicName},
                      {"details", json::encode(details)},
                      {"batchId", batchID},
                      {"source", "appStoreConnect"}};
    QJsonObject answer{{"match", match}};
    if (environment)
        answer.insert("verification", QJsonObject{{"scope", "batch"},
                                                  {"status", "active"},
                                                  {"batchId", batchID},
                                                  {"individualRedemptionVerified", false},
                                                  {"environment", *environment}});
    return answer;
}

// The answer arrives through the event loop, which this keeps running until the check is over, for
// at most five seconds. It returns at once when no check is running, so call it only after one has
// started.
void waitUntilChecked(const Sheet &sheet)
{
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->checkingApple(), 5000);
}

} // namespace

// The sheet tests share one order: make the fixture ready, set the app list, policy and routes
// they need, stage a batch, then open the sheet. What the sheet proposes on opening depends on the
// earlier steps. priceText and merge need no sheet and call the conversion functions directly.
class TestOffersPublish : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canImport_data()
    {
        QTest::addColumn<int>("codes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codeKind"); // "" leaves the code kind alone
        QTest::addColumn<bool>("share");
        QTest::addColumn<qint64>("webCount");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("canImport");
        QTest::addColumn<QString>("message");
        const QString nameMessage = QStringLiteral("Enter the public offer name that people should see.");
        QTest::newRow("valid") << 2 << "Spring" << "" << false << qint64(0) << false << true << "";
        QTest::newRow("empty name: no message yet") << 2 << "" << "" << false << qint64(0) << false << false << "";
        QTest::newRow("a name of one space") << 2 << " " << "" << false << qint64(0) << false << false << nameMessage;
        // A custom code stands alone: two codes of this kind block the import, while the last row,
        // with a single one, passes.
        QTest::newRow("custom code, two codes") << 2 << "Spring" << "custom" << false << qint64(0) << false << false
                                               << "";
        // The share may take all the codes, but not more and not none: of 10 codes, 10 pass while
        // 11 and 0 block the import. The first row also has a count of 0 and passes, because
        // sharing is off there.
        QTest::newRow("share all 10") << 10 << "Spring" << "" << true << qint64(10) << false << true << "";
        QTest::newRow("share 11 of 10") << 10 << "Spring" << "" << true << qint64(11) << false << false << "";
        QTest::newRow("share none") << 10 << "Spring" << "" << true << qint64(0) << false << false << "";
        QTest::newRow("sync working") << 2 << "Spring" << "" << false << qint64(0) << true << false << "";
        // A single code could be of either kind, so the sheet asks. Until the question is answered
        // the import stays blocked, even though the rest of the form is valid.
        QTest::newRow("one code, no code kind chosen") << 1 << "Spring" << "" << false << qint64(0) << false << false
                                                       << "";
        QTest::newRow("one code, one-time chosen") << 1 << "Spring" << "oneTime" << false << qint64(0) << false
                                                   << true << "";
        QTest::newRow("one code, custom chosen") << 1 << "Spring" << "custom" << false << qint64(0) << false << true
                                                 << "";
    }
    void canImport()
    {
        QFETCH(int, codes);
        QFETCH(QString, name);
        QFETCH(QString, codeKind);
        QFETCH(bool, share);
        QFETCH(qint64, webCount);
        QFETCH(bool, working);
        QFETCH(bool, canImport);
        QFETCH(QString, message);
        ControllerFixture f;
        f.makeReady();
        // The batch was reviewed with a valid form, so what blocks the import comes from the
        // values of the row.
        Sheet sheet = open(f, stage(f, codes));
        QVERIFY(sheet->initialized());
        QCOMPARE(sheet->productID(), QStringLiteral("p1"));
        sheet->setName(name);
        if (!codeKind.isEmpty()) {
            // The check catches a sheet with one code that fails to ask for the kind. With more
            // codes there is no such question, and the kind is set on the form itself.
            QVERIFY(sheet->needsCodeKindChoice() || codes > 1);
            if (sheet->needsCodeKindChoice())
                sheet->chooseCodeKind(codeKind);
            else
                sheet->form()->chooseCodeKind(codeKind);
        }
        // The switch comes before the count. Turning it on at a count of 0 fills in a count of its
        // own, which could undo the 0 of the share-none row.
        sheet->setPublishToWebsite(share);
        sheet->setWebCount(webCount);
        // A working sync controller blocks both the import and the closing of the sheet, however
        // valid the form is.
        f.sync().setIsWorking(working);
        QCOMPARE(sheet->canImport(), canImport);
        QCOMPARE(sheet->messageLine(), message);
        QCOMPARE(sheet->importLabel(), QStringLiteral("Done"));
        QCOMPARE(sheet->canDismiss(), !working);
    }

    void faces_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Face>("face");
        QTest::addColumn<QString>("importLabel");
        QTest::addColumn<QString>("cancelLabel");
        QTest::addColumn<AppRow>("appRow");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<bool>("canImport");
        QTest::newRow("fresh") << "fresh" << Face::fresh << "Done" << "Cancel" << AppRow::fixed << "App p1" << true;
        QTest::newRow("saved publication") << "pending" << Face::pending << "Retry" << "Cancel" << AppRow::fixed
                                           << "App p1" << true;
        // An import that was already sent changes Cancel to Close. The face and the Retry label
        // stay those of any saved publication.
        QTest::newRow("saved publication, import sent")
            << "attempted" << Face::pending << "Retry" << "Close" << AppRow::fixed << "App p1" << true;
        // The import stays possible although the app is no longer listed: the saved publication
        // holds what is needed to ask about it, and the button says so.
        QTest::newRow("app left the list") << "gone" << Face::savedWithoutApp << "Check Saved Import" << "Close"
                                           << AppRow::savedWithoutApp << "App p1" << true;
        // The name comes from the local app while there is one, as in the row before. With none
        // left a fixed text takes its place.
        QTest::newRow("app left, no local app") << "gone, no app" << Face::savedWithoutApp << "Check Saved Import"
                                                << "Close" << AppRow::savedWithoutApp << "Previously selected app"
                                                << true;
        // This offer carries the rejection mark but no pending publication, so it has the labels
        // of a fresh sheet and its app stays fixed.
        QTest::newRow("rejected before import") << "rejected" << Face::rejectedBeforeImport << "Done" << "Cancel"
                                                << AppRow::fixed << "App p1" << true;
    }
    void faces()
    {
        QFETCH(QString, setup);
        QFETCH(Face, face);
        QFETCH(QString, importLabel);
        QFETCH(QString, cancelLabel);
        QFETCH(AppRow, appRow);
        QFETCH(QString, appName);
        QFETCH(bool, canImport);
        ControllerFixture f;
        f.makeReady();
        PromoOffer *offer = stage(f, 2);
        // The prefix covers both "gone" setups. They are saved for a product id that no live app
        // has, which is how an app that left the list looks to the sheet.
        if (setup != QStringLiteral("fresh") && setup != QStringLiteral("rejected"))
            freeze(f, offer, setup.startsWith(QStringLiteral("gone")) ? QStringLiteral("gone") : QStringLiteral("p1"));
        // What remains are the setups whose import was sent. They get the mark together with an
        // intent id, as the two describe one request.
        if (setup != QStringLiteral("pending") && setup != QStringLiteral("fresh") && setup != QStringLiteral("rejected")) {
            offer->setPublicationImportAttempted(true);
            offer->setImportIntentID(uuid::newId());
        }
        if (setup == QStringLiteral("gone, no app"))
            offer->setApp(nullptr);
        if (setup == QStringLiteral("rejected"))
            offer->setPublicationRejectedBeforeImport(true);
        // The sheet takes its face from the offer when it opens, so the whole setup has to be
        // stored before that.
        f.context()->save();
        Sheet sheet = open(f, offer);
        QCOMPARE(sheet->face(), face);
        QCOMPARE(sheet->importLabel(), importLabel);
        QCOMPARE(sheet->cancelLabel(), cancelLabel);
        QCOMPARE(sheet->appRow(), appRow);
        QCOMPARE(sheet->appName(), appName);
        QCOMPARE(sheet->canImport(), canImport);
        if (face == Face::pending) {
            // Locked to the saved choices, whatever the form would say now.
            QCOMPARE(sheet->fields().name, QStringLiteral("Saved name"));
            QCOMPARE(sheet->poolID(), QStringLiteral("client-offer"));
            QVERIFY(!sheet->nameEnabled() && !sheet->appPickerEnabled() && !sheet->promoPageEnabled());
            QVERIFY(sheet->form()->inputs().codeOptionsLocked && sheet->form()->inputs().expirationLocked);
        }
        // The comparison runs for every row, so restart has to show on the rejected face and stay
        // hidden on the others.
        QCOMPARE(sheet->showsRestart(), face == Face::rejectedBeforeImport);
    }

    void restartReviewOpensTheForm()
    {
        ControllerFixture f;
        f.makeReady();
        PromoOffer *offer = stage(f, 2);
        freeze(f, offer);
        // The saved publication is still pending, and that wins over the rejection mark: the sheet
        // opens as pending. In the faces test the same mark, without a pending publication, gives
        // the rejected face.
        offer->setPublicationRejectedBeforeImport(true);
        f.context()->save();
        Sheet sheet = open(f, offer);
        QCOMPARE(sheet->face(), Face::pending);
        // Restarting gives up the saved publication. The pending mark goes, the pool choice
        // returns to a new offer, the code options are unlocked, and the further options open for
        // a new review.
        sheet->restartReview();
        QVERIFY(!offer->publicationPending());
        QCOMPARE(sheet->face(), Face::fresh);
        QCOMPARE(sheet->poolID(), PublishSheetState::newOffer);
        QVERIFY(sheet->moreOptions());
        QVERIFY(!sheet->form()->inputs().codeOptionsLocked);
    }

    // The share proposed when the sheet opens, and what switching it on sets.
    void promoPage_data()
    {
        QTest::addColumn<int>("codes");
        QTest::addColumn<qint64>("defaultWebCodes");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("proposed");
        QTest::addColumn<qint64>("proposedCount");
        QTest::addColumn<qint64>("afterToggle"); // switched off, count 0, on again
        // The proposed share is the smaller of the default and the number of codes: a default of
        // 25 gives 2 for two codes and 10 for ten.
        QTest::newRow("25 by default, 2 codes") << 2 << qint64(25) << "production" << true << qint64(2) << qint64(2);
        QTest::newRow("25 by default, 10 codes") << 10 << qint64(25) << "production" << true << qint64(10)
                                                 << qint64(10);
        // A default of 0 leaves sharing off. Switching it on by hand still has to share something,
        // so the count becomes 1 instead of staying at 0.
        QTest::newRow("none by default") << 2 << qint64(0) << "production" << false << qint64(0) << qint64(1);
        // Sandbox codes keep the proposed count of 2, but the switch stays off. The last value of
        // this row is not compared, since the switch cannot be turned on.
        QTest::newRow("sandbox codes") << 2 << qint64(25) << "sandbox" << false << qint64(2) << qint64(2);
    }
    void promoPage()
    {
        QFETCH(int, codes);
        QFETCH(qint64, defaultWebCodes);
        QFETCH(QString, environment);
        QFETCH(bool, proposed);
        QFETCH(qint64, proposedCount);
        QFETCH(qint64, afterToggle);
        ControllerFixture f;
        f.makeReady();
        // The share is proposed as the sheet opens, so the policy has to be in place before that.
        f.sync().setPolicy(synctest::policy(5, defaultWebCodes));
        OfferClassifyFields form = validForm();
        form.environment = environment;
        Sheet sheet = open(f, stage(f, codes, form));
        QCOMPARE(sheet->publishToWebsite(), proposed);
        QCOMPARE(sheet->webCount(), proposedCount);
        const bool redeemable = environment == QStringLiteral("production");
        QCOMPARE(sheet->promoPageEnabled(), redeemable);
        // The count has to be 0 when the switch goes on again. Otherwise the value left from the
        // opening would pass for a newly proposed one.
        sheet->setPublishToWebsite(false);
        sheet->setWebCount(0);
        sheet->setPublishToWebsite(true);
        // For sandbox codes the request to switch on has no effect, and the captions tell the user
        // why.
        QCOMPARE(sheet->publishToWebsite(), redeemable);
        if (redeemable)
            QCOMPARE(sheet->webCount(), afterToggle);
        else
            QCOMPARE(sheet->promoPageCaptions(), (QStringList{QStringLiteral("Private for your devices."),
                                                              QStringLiteral("Sandbox codes are test-only.")}));
    }

    // Which live app the sheet opens with.
    void appChoice_data()
    {
        // The first rows go down the order of choice: the listed app with the batch's own App
        // Store id, then the suggestion stored with the import, then the app the presenter
        // prefers. An id that is not in the live list, such as "gone", is passed over.
        QTest::addColumn<QString>("adamId");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("appDownload");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("productKind");
        QTest::newRow("the batch's own app wins") << "111" << "a.csv" << "p3" << "p2" << "" << "p1" << "consumable";
        QTest::newRow("another listed app") << "222" << "a.csv" << "" << "p1" << "" << "p2" << "consumable";
        QTest::newRow("unlisted app: the suggestion") << "999" << "a.csv" << "p3" << "p2" << "" << "p3"
                                                     << "consumable";
        QTest::newRow("unlisted app: the presenter's") << "999" << "a.csv" << "gone" << "p2" << "" << "p2"
                                                      << "consumable";
        // A batch without an App Store id gets no app by itself. The presenter's p1 is not used
        // either, so the user has to choose.
        QTest::newRow("codes only: no app") << "unassigned" << batchFile << "" << "p1" << "" << "" << "consumable";
        QTest::newRow("app download") << "999" << "a.csv" << "" << "" << "p3" << "p3" << "app";
        // The app download kind belongs to the named app alone. The sheet opens with p1 while p3
        // was named, so the kind stays unspecified; in the row before, p3 is chosen and the kind
        // becomes "app".
        QTest::newRow("app download for another chosen app") << "111" << "a.csv" << "" << "" << "p3" << "p1"
                                                            << "unspecified";
    }
    void appChoice()
    {
        QFETCH(QString, adamId);
        QFETCH(QString, filename);
        QFETCH(QString, suggested);
        QFETCH(QString, preferred);
        QFETCH(QString, appDownload);
        QFETCH(QString, chosen);
        QFETCH(QString, productKind);
        ControllerFixture f;
        f.makeReady();
        std::optional<OfferClassifyFields> form = validForm();
        // The kind is set back to unspecified so that the result shows what the sheet did: a
        // consumable left in the form would hide it.
        if (!appDownload.isEmpty())
            form->setProductKind(AppleIAPType::unspecified);
        PromoOffer *offer = stage(f, 2, form, filename, adamId);
        // An empty suggestion counts as none, so it can be stored as it is. The two inputs below
        // are left unset instead when their column is empty.
        offer->setImportSuggestedProductID(suggested);
        PublishSheetInputs inputs;
        if (!preferred.isEmpty())
            inputs.preferredProductID = preferred;
        if (!appDownload.isEmpty())
            inputs.appDownloadProductID = appDownload;
        Sheet sheet = open(f, offer, inputs);
        QCOMPARE(sheet->productID(), chosen);
        QCOMPARE(sheet->details().productKind, productKind);
    }

    void prefillAndUndo()
    {
        ControllerFixture f;
        f.makeReady();
        QList<WharfenPromoProduct> apps = liveApps();
        WharfenPromoDetails existing;
        existing.productKind = QStringLiteral("consumable");
        existing.iapName = QStringLiteral("Coins");
        existing.iapProductId = QStringLiteral("com.example.coins");
        // This is the offer chosen below as offer-2. Its details have to be in the product list
        // before the sheet looks the offer up.
        apps[0].offers[1].details = existing;
        f.sync().setProducts(apps);
        Sheet sheet = open(f, stage(f, 2));
        QCOMPARE(sheet->poolID(), PublishSheetState::newOffer);

        // Choosing an existing offer copies its name and purchase fields into the form. The sheet
        // also remembers what it filled in, which is what lets a later choice take it back.
        sheet->chooseOffer(QStringLiteral("offer-2"));
        QCOMPARE(sheet->fields().name, apps[0].offers[1].name);
        QCOMPARE(sheet->fields().iapName, QStringLiteral("Coins"));
        QCOMPARE(sheet->fields().iapProductId, QStringLiteral("com.example.coins"));
        QVERIFY(sheet->purchasePrefill());

        // The user's own edit stays; what the prefill put and nobody touched goes.
        sheet->form()->setIapName(QStringLiteral("Gems"));
        // The undo compares field by field. The name is now Gems and no longer the prefilled
        // Coins, so it stays, while the product id still has its prefilled value and is emptied.
        // The kind was consumable before the prefill too and reads the same.
        sheet->chooseOffer(PublishSheetState::newOffer);
        QCOMPARE(sheet->fields().iapName, QStringLiteral("Gems"));
        QCOMPARE(sheet->fields().iapProductId, QString());
        QCOMPARE(sheet->fields().productKind, AppleIAPType::consumable);
        QVERIFY(!sheet->purchasePrefill());

        // Another app undoes it as well and returns to "New offer".
        sheet->chooseOffer(QStringLiteral("offer-2"));
        sheet->chooseApp(QStringLiteral("p2"));
        QCOMPARE(sheet->poolID(), PublishSheetState::newOffer);
        QCOMPARE(sheet->fields().iapName, QStringLiteral("Gems"));
        QCOMPARE(sheet->fields().iapProductId, QString());
    }

    void priceText_data()
    {
        // A whole number keeps one decimal, so 5 becomes 5.0. The others use the fewest digits
        // that give the number back, so 0.1 stays short, and very large values are written with an
        // exponent.
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole number") << 5.0 << "5.0";
        QTest::newRow("a tenth") << 0.1 << "0.1";
        QTest::newRow("cents") << 4.99 << "4.99";
        QTest::newRow("huge") << 1e21 << "1e+21";
    }
    void priceText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(offers::priceText(value), text);
        WharfenPromoDetails details;
        details.originalPrice = value;
        // The price field of the form has to use the same text, or a price would look different
        // after it was taken over from an offer.
        QCOMPARE(PublishSheetState::fieldsFromDetails(details, {}).originalPriceText, text);
    }

    // The match laid over the form: prices in another currency go first.
    void merge_data()
    {
        QTest::addColumn<WharfenPromoDetails>("form");
        QTest::addColumn<WharfenPromoDetails>("match");
        QTest::addColumn<std::optional<double>>("regular");
        QTest::addColumn<std::optional<double>>("deal");
        QTest::addColumn<std::optional<QString>>("currency");
        using P = std::optional<double>;
        // USD and EUR differ, so 9.99 and 4.99 are dropped first. The match brings no prices, and
        // both end up empty instead of being read as euros.
        QTest::newRow("other currency, match without prices")
            << detailsOf("USD", 9.99, 4.99) << detailsOf("EUR", {}, {}) << P() << P() << std::optional<QString>("EUR");
        // The regular price is the match's 8.0. The deal price stays empty, because the form's
        // 4.99 was in the other currency.
        QTest::newRow("other currency, match with prices")
            << detailsOf("USD", 9.99, 4.99) << detailsOf("EUR", 8.0, {}) << P(8.0) << P() << std::optional<QString>("EUR");
        // With equal currencies each price is decided by itself: the match has no regular price,
        // so 9.99 stays, and its deal price of 1.99 replaces 4.99.
        QTest::newRow("same currency: the form's prices stay")
            << detailsOf("USD", 9.99, 4.99) << detailsOf("USD", {}, 1.99) << P(9.99) << P(1.99)
            << std::optional<QString>("USD");
        QTest::newRow("no currency on either side")
            << detailsOf("", 9.99, {}) << detailsOf("", {}, {}) << P(9.99) << P() << std::optional<QString>();
        // It takes a currency on both sides to make a conflict. The 9.99 has none, so it is kept
        // and now counts as EUR.
        QTest::newRow("currency on one side only")
            << detailsOf("", 9.99, {}) << detailsOf("EUR", {}, {}) << P(9.99) << P() << std::optional<QString>("EUR");
    }
    void merge()
    {
        QFETCH(WharfenPromoDetails, form);
        QFETCH(WharfenPromoDetails, match);
        QFETCH(std::optional<double>, regular);
        QFETCH(std::optional<double>, deal);
        QFETCH(std::optional<QString>, currency);
        const auto merged = overlaidDetails(form, match);
        // The merge can come back empty, so the result is checked before it is dereferenced.
        QVERIFY(merged);
        QCOMPARE(merged->originalPrice, regular);
        QCOMPARE(merged->dealPrice, deal);
        QCOMPARE(merged->currencyCode, currency);
    }

    // A codes-only download is checked once an app is chosen; an answer
    // for an app that is no longer chosen is dropped.
    void batchCheckDropsStaleAnswers()
    {
        ControllerFixture f;
        f.makeReady();
        WharfenPromoDetails matched = validForm().promoDetails();
        // The answer for p1 takes 300 ms and the one for p2 takes 50 ms. So p1's answer arrives
        // last although it was asked for first, which is the case the test needs.
        f.fake.on("POST", lookupPath).handle([matched](const FakeWharfenService::Call &call) {
            const QString product = call.json.value("productId").toString();
            if (product == QStringLiteral("p1"))
                return FakeWharfenService::json(matchAnswer(product, QStringLiteral("P1 batch"), matched)).delayed(300);
            return FakeWharfenService::json(QJsonObject{}).delayed(50);
        });
        Sheet sheet = open(f, stage(f, 3, std::nullopt, batchFile, QStringLiteral("unassigned")));
        QCOMPARE(sheet->productID(), QString());
        QVERIFY(sheet->isCodesOnly());
        QVERIFY(!sheet->checkingApple()); // nothing to check without an app
        QVERIFY(sheet->needsEnvironmentChoice());

        sheet->chooseApp(QStringLiteral("p1"));
        // The check has already started when chooseApp returns, so no waiting is needed before
        // this line.
        QVERIFY(sheet->checkingApple());
        sheet->chooseApp(QStringLiteral("p2"));
        QVERIFY(sheet->checkingApple()); // the check for p2
        // This wait ends with p2's check, while p1's answer is still on its way. The further 400
        // ms outlast its 300 ms, so the checks below run after it has come in.
        waitUntilChecked(sheet);
        QTest::qWait(400); // p1's late answer arrives and is dropped
        QCOMPARE(sheet->productID(), QStringLiteral("p2"));
        // The service had no match for p2, and the sheet says so. A late answer that was taken
        // over would replace this message or confirm an environment.
        QCOMPARE(sheet->appleCheckMessage(), PublishSheetState::notConfirmedMessage);
        QVERIFY(sheet->fields().name != QStringLiteral("P1 batch"));
        QVERIFY(!sheet->confirmedEnvironment());
        QVERIFY(!sheet->checkingApple());
    }

    void cancelledAutomaticCheckChangesNothing()
    {
        ControllerFixture f;
        f.makeReady();
        // The answer names sandbox, so it would visibly change the form if it were applied. The
        // delay of 100 ms lets the sheet disappear before the answer is there.
        auto &route = f.fake.on("POST", lookupPath).byDefault(
            FakeWharfenService::json(matchAnswer(QStringLiteral("p1"), QStringLiteral("P1 batch"),
                                                 validForm().promoDetails(), QStringLiteral("sandbox")))
                .delayed(100));
        Sheet sheet = open(f, stage(f, 3, std::nullopt, batchFile, QStringLiteral("unassigned")));
        // The copy holds all the fields, so a change to any one of them is noticed.
        const OfferClassifyFields before = sheet->fields();
        sheet->chooseApp(QStringLiteral("p1"));
        sheet->disappeared();
        // The request has to have reached the service. Without this wait the test could pass
        // simply because nothing was ever asked.
        QVERIFY(route.waitForCalls(1));
        waitUntilChecked(sheet);
        QCOMPARE(sheet->fields(), before);
        QVERIFY(!sheet->appleVerification());
        QVERIFY(!sheet->confirmedEnvironment());
    }

    // A match fills the form: the environment Apple names, the name by
    // precedence, the existing offer it fits, and no prefill to undo.
    void matchFillsTheForm()
    {
        ControllerFixture f;
        f.makeReady();
        WharfenPromoDetails matched = validForm().promoDetails();
        matched.environment = QStringLiteral("sandbox");
        f.fake.on("POST", lookupPath).byDefault(FakeWharfenService::json(
            matchAnswer(QStringLiteral("p1"), QStringLiteral("P1 batch"), matched, QStringLiteral("sandbox"))));
        // With this policy a batch of production codes gets a share proposed. The share that stays
        // off below is therefore due to the environment: unconfirmed at first, then sandbox.
        f.sync().setPolicy(synctest::policy(5, 25));
        Sheet sheet = open(f, stage(f, 3, std::nullopt, batchFile, QStringLiteral("unassigned")));
        QVERIFY(!sheet->publishToWebsite()); // nobody confirmed the environment
        sheet->chooseApp(QStringLiteral("p1"));
        waitUntilChecked(sheet);
        QCOMPARE(sheet->fields().environment, QStringLiteral("sandbox"));
        QCOMPARE(sheet->fields().name, QStringLiteral("Offer")); // the form's own name stays
        QCOMPARE(sheet->fields().productKind, AppleIAPType::consumable);
        QVERIFY(sheet->confirmedEnvironment());
        QVERIFY(!sheet->needsEnvironmentChoice());
        QVERIFY(!sheet->appleCheckMessage());
        QVERIFY(!sheet->publishToWebsite());
        // Apple's answer has settled the environment, so there is nothing left to pick. Without a
        // match the picker does show, as the test after this one checks.
        QVERIFY(!sheet->showsEnvironmentPicker());

        // Without a name of its own the form takes the match's.
        sheet->setName(QStringLiteral(" \n"));
        sheet->checkAgain();
        QVERIFY(sheet->checkingApple());
        // Until the answer is in, the sheet can neither import nor close, so the codes are not
        // sent with a form that is about to change.
        QVERIFY(!sheet->canImport() && !sheet->canDismiss());
        waitUntilChecked(sheet);
        QCOMPARE(sheet->fields().name, QStringLiteral("P1 batch"));
    }

    void environmentChoiceOfACodesOnlyDownload()
    {
        ControllerFixture f;
        f.makeReady();
        // An empty object is an answer without a match. The batch was reviewed with a complete
        // form, and yet the environment stays an open question, because the download itself does
        // not tell it.
        f.fake.on("POST", lookupPath).byDefault(FakeWharfenService::json(QJsonObject{}));
        Sheet sheet = open(f, stage(f, 3, validForm(), batchFile, QStringLiteral("unassigned")));
        sheet->chooseApp(QStringLiteral("p1"));
        waitUntilChecked(sheet);
        QVERIFY(sheet->showsEnvironmentPicker());
        QVERIFY(!sheet->canImport());
        // An empty choice settles the question but is not a valid environment. So the import is
        // still blocked, now with a message that gives the reason, until production is chosen.
        sheet->chooseEnvironment(QString());
        QVERIFY(!sheet->needsEnvironmentChoice());
        QCOMPARE(sheet->messageLine(), QStringLiteral("Choose a valid code kind and environment."));
        QVERIFY(!sheet->canImport());
        sheet->chooseEnvironment(QStringLiteral("production"));
        QVERIFY(sheet->canImport());
    }

    // Done publishes (create, details, import once each), syncs and asks to
    // close; a failed publication keeps the sheet with the reason.
    void importPublishesThenCloses()
    {
        ControllerFixture f;
        f.makeReady();
        // The routes are kept so that import can be given a dropped reply ahead of its usual
        // success. The first call uses that reply up, and the second one succeeds.
        const PublishRoutes service = servePublication(f);
        auto &create = service.create;
        auto &details = service.details;
        auto &import = service.import;
        import.answer(FakeWharfenService::Response::dropped());
        PromoOffer *offer = stage(f, 2);
        Sheet sheet = open(f, offer);
        // The spy needs the QObject that sends the signal, so it gets the state and not the Sheet
        // around it.
        QSignalSpy dismissed(sheet.state.get(), &PublishSheetState::dismissRequested);
        // A failure that another operation left is not the sheet's.
        const QString elsewhere = QStringLiteral("A sync a while ago failed.");
        f.sync().setErrorMessage(elsewhere);
        QVERIFY(sheet->messageLine() != elsewhere);

        // The answer is lost: the sheet stays, and Retry sends the same request.
        QVERIFY(!await(sheet->importCodes()));
        // The sheet has to leave its submitting state after a failure too, or it could not be used
        // for the retry.
        QVERIFY(!sheet->submitting());
        QCOMPARE(dismissed.count(), 0);
        QVERIFY(!sheet->messageLine().isEmpty());
        QVERIFY(sheet->messageLine() != elsewhere);
        // The failed attempt left a saved publication whose import was sent, so the labels are
        // those of the matching row in the faces test.
        QCOMPARE(sheet->importLabel(), QStringLiteral("Retry"));
        QCOMPARE(sheet->cancelLabel(), QStringLiteral("Close"));
        QVERIFY(await(sheet->importCodes()));
        QCOMPARE(dismissed.count(), 1);
        // The retry goes on where the first attempt stopped. The offer and its details are already
        // stored and are not sent again, so only the import has a count of 2.
        QCOMPARE(create.count(), 1);
        QCOMPARE(details.count(), 1);
        QCOMPARE(import.count(), 2);
        // Both imports carry the same request id, so the second can be recognised as a repeat even
        // if the first one did get through before its answer was lost.
        QCOMPARE(import.calls()[0].json.value("importRequestId"), import.calls()[1].json.value("importRequestId"));
        QVERIFY(!offer->publicationPending());
    }

    void cancelDropsTheBatch()
    {
        ControllerFixture f;
        f.makeReady();
        PromoOffer *offer = stage(f, 2);
        Sheet sheet = open(f, offer);
        QSignalSpy dismissed(sheet.state.get(), &PublishSheetState::dismissRequested);
        // The refused attempt comes first, so the test also shows that it leaves the sheet able to
        // cancel later.
        f.sync().setIsWorking(true);
        sheet->cancel(); // not while the sync controller works
        QCOMPARE(dismissed.count(), 0);
        f.sync().setIsWorking(false);
        // With the controller idle the same call asks to close and removes the staged offer, so a
        // cancelled batch leaves nothing behind under its file name.
        sheet->cancel();
        QCOMPARE(dismissed.count(), 1);
        QVERIFY(!f.offerFrom(QStringLiteral("a.csv")));
    }
};

QTEST_MAIN(TestOffersPublish)
#include "tst_offers_publish.moc"
