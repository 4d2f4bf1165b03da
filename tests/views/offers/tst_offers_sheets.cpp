// The offer screens' widgets where their wiring can break: the publish
// sheet that refuses to close while it imports and closes once it has
// published, Return on the custom code sheet, the settings section's Save;
// and pictures of every face at 1x and 2x, light and dark.

#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/Uuid.h"
#include "platform/json/JsonRecord.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/ScreenImages.h"
#include "tests/support/SheetKeys.h"
#include "tests/views/offers/PublishRoutes.h"
#include "tests/views/ControllerFixture.h"
#include "views/offers/ManualCustomCodeView.h"
#include "views/offers/OfferClassifyForm.h"
#include "views/offers/PublishToWharfenView.h"
#include "views/offers/OfferFormParts.h"
#include "views/offers/WharfenReserveSettings.h"
#include "kit/AppleVerificationBadge.h"
#include "kit/KippetButtons.h"
#include "kit/KippetSpinner.h"
#include "platform/appearance/Appearance.h"
#include "kit/KippetContainers.h"
#include "kit/KippetDisclosureGroup.h"

#include <QAbstractSpinBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kippet;
using namespace kippet::offers;
using namespace kippet::viewstest;
using testsupport::FakeWharfenService;
using testsupport::renderScreen;

namespace {

// Drives the offer widgets over a ControllerFixture and its fake service, by key presses, wheel
// turns and direct calls, and checks the state behind a widget along with what it shows. The
// helpers come first: one commits a batch of codes to the library, one freezes the resulting offer
// as a publication already begun, and one opens the publish sheet on it. An offer has to be
// prepared before its sheet is made. Tests that need a library build their own fixture and declare
// it before the widgets, so the widgets are destroyed first.
const QString folder = QStringLiteral("offers");

// Commits through the window as an import would, then finds the offer again by its filename.
// Within one fixture each batch therefore needs a filename of its own. A count of 3 gives CODE1,
// CODE2 and CODE3.
PromoOffer *stageBatch(ControllerFixture &f, int codes, const QString &filename = QStringLiteral("a.csv"),
                       const QString &adamId = QStringLiteral("111"))
{
    QStringList list;
    for (int i = 0; i < codes; ++i)
        list.append(QStringLiteral("CODE%1").arg(i + 1));
    const CSVParseResult parsed = PromoCSVParser::parse(exportOf(list, adamId), filename);
    // The draft carries the raw file as well as the parsed result, so both are made from the same
    // list and adamId and cannot disagree.
    ImportDraft draft(KippetImportFile{exportOf(list, adamId), filename, std::nullopt, std::nullopt}, parsed);
    // No form is shown here, so the name, kind and expiry a person would enter are set by hand
    // before the commit.
    draft.fields.name = QStringLiteral("Spring Sale");
    draft.fields.setProductKind(AppleIAPType::consumable);
    draft.fields.expiresOn = QStringLiteral("2027-12-31");
    // QVERIFY returns without a value and cannot be used in a function that returns a pointer, so
    // a failed commit ends the whole run.
    if (!f.window->commitDraft({{parsed, filename, std::nullopt}}, f.context(), draft, uuid::newId(),
                               f.session().identity))
        qFatal("the batch was not committed");
    return f.offerFrom(filename);
}

// Puts the offer in the state of a publication that was begun and not finished. The sheet has to
// be made after this call, since the tests read its button texts as soon as it is shown.
void freezeFor(ControllerFixture &f, PromoOffer *offer, const QString &productID, bool attempted)
{
    // The saved details are encoded from the offer's own classification, so the frozen publication
    // agrees with the offer it belongs to.
    OfferClassifyFields form = offer->classifyFields();
    offer->setPublicationPending(true);
    offer->setPublishedProductID(productID);
    offer->setPublishedOfferID(QStringLiteral("client-offer"));
    offer->setPublicationPoolName(QStringLiteral("Spring Sale"));
    offer->setPublicationDetailsJSON(QString::fromUtf8(json::encodeBytes(form.promoDetails())));
    offer->setPublicationImportAttempted(attempted);
    // Only an attempted import has an intent ID; without an attempt the field is left as it was.
    if (attempted)
        offer->setImportIntentID(uuid::newId());
    f.context()->save();
}

// The sheet has no parent, so the caller owns it. The tests hold it in a unique_ptr declared after
// the fixture.
PublishToWharfenView *sheetFor(ControllerFixture &f, PromoOffer *offer)
{
    return makePublishSheet(f.window.get(), offer, nullptr);
}

void picture(QWidget *widget, const QString &name, QSize size = {})
{
    QTest::qWait(1); // the layouts the last change asked for

    const auto images = renderScreen(widget, folder, name, size);
    // Two scales times two appearances make four images. A failure here returns from this helper
    // only: the test is marked as failed, but its remaining lines still run.
    QCOMPARE(images.size(), 4);
}

} // namespace

// QTest runs each private slot as a test. A slot ending in _data supplies rows to the slot of the
// same name without the suffix, which then runs once per row with a fresh fixture.
class TestOffersSheets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Follows one import from Return on Done to the closing of the sheet. In between, the
    // submitting state has to show in the button's text and spinner, in the disabled Cancel button
    // and in the ignored Escape.
    void publishSheetStaysWhileImportingThenCloses()
    {
        ControllerFixture f;
        f.makeReady();
        servePublication(f, 150);
        std::unique_ptr<PublishToWharfenView> sheet(sheetFor(f, stageBatch(f, 2)));
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        QCOMPARE(sheet->importButton()->text(), QStringLiteral("Done"));
        QVERIFY(sheet->importButton()->isEnabled());
        // Attached before the key press, so that a close at any later moment is counted.
        QSignalSpy finished(sheet.get(), &QDialog::finished);

        // Publishing takes its button, never a stray Return.
        sheet->importButton()->setFocus();
        QTest::keyClick(sheet->importButton(), Qt::Key_Return);
        QVERIFY(sheet->state()->submitting());
        QCOMPARE(sheet->importButton()->text(), QStringLiteral("Importing\u2026"));
        QVERIFY(sheet->importButton()->isBusy()); // its spinner turns beside the text
        QVERIFY(!sheet->cancelButton()->isEnabled());
        QTest::keyClick(sheet.get(), Qt::Key_Escape); // ignored while it works
        QVERIFY(sheet->isVisible());
        // Waiting runs the event loop, which the import needs to go on; nothing else in the test
        // closes the sheet.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // The signal's argument is the dialog's result, and Accepted tells a finished publication
        // from a dismissed sheet.
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    }

    // Return with the focus on any control but Done publishes nothing and
    // discards nothing; Escape and the window's close keep the staged
    // import for later; only the Cancel button (also by Return) drops it.
    void publishSheetKeysNeitherPublishNorDiscard_data()
    {
        // "leave" selects the way out of the sheet, and "kept" says whether the staged offer must
        // still be in the library afterwards.
        QTest::addColumn<QString>("leave");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Escape") << "escape" << true;
        QTest::newRow("window close") << "close" << true;
        QTest::newRow("Return on Cancel") << "cancel" << false;
    }

    // Works in two stages on one sheet: Return on the other controls must leave it open and idle,
    // then the row's way out must close it once without a create or import request.
    void publishSheetKeysNeitherPublishNorDiscard()
    {
        QFETCH(QString, leave);
        QFETCH(bool, kept);
        ControllerFixture f;
        f.makeReady();
        const PublishRoutes service = servePublication(f);
        PromoOffer *offer = stageBatch(f, 2);
        std::unique_ptr<PublishToWharfenView> sheet(sheetFor(f, offer));
        sheet->show();
        // Key presses depend on the keyboard focus, so the window has to be active and not merely
        // exposed.
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTRY_VERIFY(sheet->state()->initialized());
        QTRY_VERIFY(!sheet->state()->isBusy());
        sheet->moreOptions()->setExpanded(true); // the offer choice and the classification show
        // Import has to be possible at this point. Otherwise the loop below would prove nothing,
        // because a sheet that cannot import would not submit on Return either.
        QVERIFY(sheet->state()->canImport());
        QSignalSpy finished(sheet.get(), &QDialog::finished);

        // Collected once the extra options are open, so that their controls are pressed too. The
        // minimum size keeps a nearly empty list from passing the loop unnoticed.
        const auto controls = testsupport::focusableControls(sheet.get());
        QVERIFY(controls.size() > 5);
        for (QWidget *control : controls) {
            // For these two buttons Return has a meaning of its own: one publishes and the other
            // drops the import, so they are tested separately.
            if (control == sheet->importButton() || control == sheet->cancelButton())
                continue;
            const QString what = testsupport::controlName(control); // the press may replace it
            testsupport::pressIn(control, Qt::Key_Return);
            QVERIFY2(!sheet->state()->submitting(), qPrintable(what));
            // A press may set off work in the sheet. Waiting for it to end lets the next control
            // be pressed on an idle sheet.
            QTRY_VERIFY(!sheet->state()->isBusy());
            QVERIFY2(sheet->isVisible(), qPrintable(what));
        }
        QCOMPARE(finished.count(), 0);

        // Escape is sent from a text field, where a person would be typing, so it also has to get
        // past the field to reach the sheet.
        if (leave == QLatin1String("escape"))
            testsupport::pressIn(sheet->findChild<QLineEdit *>(), Qt::Key_Escape);
        else if (leave == QLatin1String("close"))
            QVERIFY(sheet->close());
        else
            testsupport::pressIn(sheet->cancelButton(), Qt::Key_Return);
        QTRY_COMPARE(finished.count(), 1);
        // Leaves the event loop running a little after the close, so that a request sent late
        // would be counted before the zeros are checked.
        QTest::qWait(50);
        QCOMPARE(service.create.count(), 0);
        QCOMPARE(service.import.count(), 0);
        // The offer is looked up again instead of using the earlier pointer, because dropping the
        // import removes it. A null result becomes false and matches the Cancel row.
        QCOMPARE(bool(f.offerFrom(QStringLiteral("a.csv"))), kept);
        if (kept) // still waiting to be finished, as after a quit
            QVERIFY(!f.offerFrom(QStringLiteral("a.csv"))->publicationPending());
    }

    // Scrolling the form over its pickers and spin boxes changes none of
    // them: the wheel only moves the form until a control has the focus.
    void publishFormPickersIgnoreAnUnfocusedWheel()
    {
        ControllerFixture f;
        f.makeReady();
        servePublication(f);
        std::unique_ptr<PublishToWharfenView> sheet(sheetFor(f, stageBatch(f, 2)));
        sheet->resize(500, 900);
        sheet->show();
        QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
        QTRY_VERIFY(sheet->state()->initialized());
        QTRY_VERIFY(!sheet->state()->isBusy());
        sheet->moreOptions()->setExpanded(true);
        QTest::qWait(1);

        // Only combo boxes and spin boxes are gathered, since these are the controls that can take
        // a new value from the wheel.
        QList<QWidget *> wheeled;
        for (QWidget *control : testsupport::focusableControls(sheet.get()))
            if (qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control))
                wheeled.append(control);
        QVERIFY(wheeled.size() >= 4); // offer, code kind, code unlocks, offer type, ...
        // Reads the shown texts in the order of the list, so two readings can be compared as a
        // whole. The second cast cannot be null, because the list holds only these two kinds of
        // control.
        const auto values = [&] {
            QStringList shown;
            for (QWidget *control : wheeled) {
                if (auto *picker = qobject_cast<QComboBox *>(control))
                    shown.append(picker->currentText());
                else
                    shown.append(qobject_cast<QAbstractSpinBox *>(control)->text());
            }
            return shown;
        };
        const QStringList before = values();
        // A copy of the state's fields from before the wheel turns. Comparing it at the end
        // catches a change that the shown texts would not reveal.
        const OfferClassifyFields fields = sheet->state()->fields();
        QLineEdit *name = sheet->findChild<QLineEdit *>();
        for (QWidget *control : wheeled) {
            // Focus goes back to a text field before each control, so that the one under the wheel
            // is without it.
            name->setFocus();
            // The steps add up to -3, so a control that followed the wheel and had room to move
            // would not end on its first value. Moving by -1 and 1 alone would cancel out.
            for (int steps : {-1, 1, -3})
                testsupport::turnWheel(control, steps);
            QVERIFY2(!control->hasFocus(), qPrintable(testsupport::controlName(control)));
            QCOMPARE(values(), before);
        }
        QCOMPARE(sheet->state()->fields(), fields);
    }

    // Uses one fixture for all the faces, with a different filename for each batch because
    // stageBatch() finds offers by name. The button texts or the face are checked before some
    // pictures, so a wrong state is not merely photographed.
    void publishSheetPictures()
    {
        ControllerFixture f;
        f.makeReady();
        f.sync().setPolicy(synctest::policy(5, 25));

        std::unique_ptr<PublishToWharfenView> fresh(sheetFor(f, stageBatch(f, 12)));
        fresh->show();
        picture(fresh.get(), QStringLiteral("publish-fresh"), QSize(500, 480));
        fresh->moreOptions()->setExpanded(true);
        QVERIFY(fresh->state()->moreOptions());
        picture(fresh.get(), QStringLiteral("publish-more-options"), QSize(500, 680));

        PromoOffer *pending = stageBatch(f, 3, QStringLiteral("b.csv"));
        // With an attempted import frozen for p1, the import button offers Retry and the other
        // button only closes.
        freezeFor(f, pending, QStringLiteral("p1"), true);
        std::unique_ptr<PublishToWharfenView> retry(sheetFor(f, pending));
        retry->show();
        QCOMPARE(retry->importButton()->text(), QStringLiteral("Retry"));
        QCOMPARE(retry->cancelButton()->text(), QStringLiteral("Close"));
        picture(retry.get(), QStringLiteral("publish-pending"), QSize(500, 480));

        PromoOffer *gone = stageBatch(f, 3, QStringLiteral("c.csv"));
        // The same frozen state under another product ID leads to Check Saved Import instead of
        // Retry, so the product alone makes the difference between these two sheets.
        freezeFor(f, gone, QStringLiteral("gone"), true);
        std::unique_ptr<PublishToWharfenView> saved(sheetFor(f, gone));
        saved->show();
        QCOMPARE(saved->importButton()->text(), QStringLiteral("Check Saved Import"));
        picture(saved.get(), QStringLiteral("publish-saved-without-app"), QSize(500, 480));

        PromoOffer *rejected = stageBatch(f, 3, QStringLiteral("d.csv"));
        // This offer is not frozen: the rejection flag by itself, once saved, has to select the
        // face.
        rejected->setPublicationRejectedBeforeImport(true);
        f.context()->save();
        std::unique_ptr<PublishToWharfenView> restart(sheetFor(f, rejected));
        restart->show();
        QCOMPARE(restart->state()->face(), PublishSheetState::Face::rejectedBeforeImport);
        picture(restart.get(), QStringLiteral("publish-rejected"), QSize(500, 560));

        // Codes without an app: the adamId is "unassigned", and the filename carries a batch
        // number instead.
        PromoOffer *codesOnly = stageBatch(f, 3, QStringLiteral("OfferCodeOneTimeUseCodes_6743210987.csv"),
                                           QStringLiteral("unassigned"));
        std::unique_ptr<PublishToWharfenView> batch(sheetFor(f, codesOnly));
        batch->show();
        picture(batch.get(), QStringLiteral("publish-codes-only"), QSize(500, 480));
    }

    // The Apple check row shows the batch with the kit's badge, and a
    // spinner in place of "Check Again" while a check runs; the header's
    // divider stays quiet on a dark sheet.
    void publishSheetAppleCheckRow()
    {
        ControllerFixture f;
        f.makeReady();
        // The same number goes into the staged filename and into both parts of the service's
        // answer, so the answer belongs to this batch.
        const QString batchID = QStringLiteral("6743210987");
        WharfenPromoDetails matched;
        matched.environment = QStringLiteral("production");
        const QJsonObject answer{
            {"match", QJsonObject{{"productId", "p1"}, {"publicName", "P1 batch"}, {"details", json::encode(matched)},
                                  {"batchId", batchID}, {"source", "appStoreConnect"}}},
            {"verification", QJsonObject{{"scope", "batchMetadata"}, {"status", "active"}, {"batchId", batchID},
                                         {"individualRedemptionVerified", false}, {"environment", "production"}}}};
        // The delay of 300 ms keeps the check running while the spinner is examined and pictured.
        // An immediate answer could end that state too early.
        f.fake.on("POST", FakeWharfenService::promo(QStringLiteral("/apple/resolve-batch")))
            .byDefault(FakeWharfenService::json(answer).delayed(300));
        PromoOffer *codesOnly = stageBatch(f, 3, QStringLiteral("OfferCodeOneTimeUseCodes_") + batchID + QStringLiteral(".csv"),
                                           QStringLiteral("unassigned"));
        std::unique_ptr<PublishToWharfenView> sheet(sheetFor(f, codesOnly));
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        QVERIFY(!sheet->state()->appleVerification());
        // Kept to prove later that the badge has changed, and does not merely agree with the
        // expected title.
        const QString unchecked = sheet->appleBadge()->shown().title;

        // Choosing the app starts the check by itself and at once: the next line expects it
        // without running the event loop.
        sheet->state()->chooseApp(QStringLiteral("p1"));
        QVERIFY(sheet->state()->checkingApple());
        QVERIFY(sheet->checkSpinner()->isVisible());
        QVERIFY(!sheet->checkAgainButton()->isVisible());
        picture(sheet.get(), QStringLiteral("publish-checking-apple"), QSize(500, 480));

        QTRY_VERIFY_WITH_TIMEOUT(!sheet->state()->checkingApple(), 5000);
        QVERIFY(!sheet->checkSpinner()->isVisible());
        QVERIFY(sheet->checkAgainButton()->isVisible());
        QVERIFY(sheet->state()->appleVerification().has_value());
        // The expected title comes from the kit's own function, fed with the state's verification.
        // The test thus checks the wiring between state and badge, and new wording in the kit does
        // not break it.
        kit::VerificationBadgeInputs inputs;
        inputs.batch = sheet->state()->appleVerification();
        QCOMPARE(sheet->appleBadge()->shown().title,
                 kit::AppleVerificationBadge::chosenPresentation(inputs, QDateTime::currentDateTimeUtc()).title);
        QVERIFY(sheet->appleBadge()->shown().title != unchecked);
        picture(sheet.get(), QStringLiteral("publish-apple-confirmed"), QSize(500, 480));

        // A hairline, not a bright rule: visible, yet far from the text's
        // contrast, in both appearances.
        for (const auto scheme : {appearance::Scheme::Light, appearance::Scheme::Dark}) {
            appearance::Appearance::instance().forceScheme(scheme);
            // Equal colours have a ratio of 1. A line at 1.0 would be invisible and fail the lower
            // bound, while one at 3 would stand out too much and fail the upper.
            const qreal ratio = kit::contrastRatio(sheet->headerDivider()->lineColor(), Color::kippetCanvas.resolve(scheme));
            QVERIFY2(ratio > 1.05 && ratio < 2, qPrintable(QString::number(ratio)));
        }
        // The appearance is shared by the whole process. Without this release the dark scheme,
        // forced last, would carry over into the tests that follow.
        appearance::Appearance::instance().forceScheme(std::nullopt);
    }

    void classificationFormPicture()
    {
        ClassifyInputs inputs;
        inputs.filename = QStringLiteral("codes.csv");
        inputs.codeCount = 25;
        inputs.requireExpiration = true;
        // The form works on this state through a pointer, so the state is declared first and
        // outlives it. The choices are made before the form exists, and it has to show them when
        // it opens.
        OfferClassifyState state(inputs);
        state.setName(QStringLiteral("Spring Sale"));
        state.chooseProductKind(QStringLiteral("autoRenewableSubscription"));
        state.chooseOfferKind(QStringLiteral("free"));
        OfferClassifyForm form(&state);
        form.show();
        picture(&form, QStringLiteral("classification-form"), QSize(520, 1500));
    }

    void customCodeSheet()
    {
        ControllerFixture f;
        f.makeReady();
        ManualCustomCodeView sheet(new CustomCodeState(f.window.get(), liveApps().first(), f.context()));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Add a Custom Code"));
        // Nothing is filled in yet, so Continue must be off. It turns on below once the code, name
        // and kind are set.
        QVERIFY(!sheet.continueButton()->isEnabled());
        picture(&sheet, QStringLiteral("custom-code"), QSize(480, 720));
        // Cancel and Continue are the kit's buttons, readable on a dark sheet.
        for (const QPushButton *button : sheet.findChildren<QPushButton *>())
            QVERIFY2(qobject_cast<const kit::KippetButtonBase *>(button), qPrintable(button->text()));

        // The space matters: this code is enough to enable Continue and is refused only when the
        // press is handled. The sheet then stays open with the message.
        sheet.state()->setCode(QStringLiteral("LAUNCH 1"));
        // The fields are changed in a copy and handed back in one call, so the form's state takes
        // name and kind together.
        OfferClassifyFields fields = sheet.state()->form()->fields();
        fields.name = QStringLiteral("Launch");
        fields.setProductKind(AppleIAPType::consumable);
        sheet.state()->form()->setFields(fields);
        QVERIFY(sheet.continueButton()->isEnabled());
        // Return in a field presses Continue, the sheet's safe default.
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        testsupport::pressIn(sheet.findChild<QLineEdit *>(), Qt::Key_Return);
        QVERIFY(sheet.isVisible()); // refused: the error shows at the bottom
        QCOMPARE(sheet.state()->importError(), KippetController::manualCodeMessage);
        picture(&sheet, QStringLiteral("custom-code-refused"), QSize(480, 720));
    }

    // Filled in and ready: Cancel + Return, Escape and the window's close
    // leave the library as it was.
    void customCodeSheetLeavesWithoutCommitting_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::newRow("Return on Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window close") << "close";
    }

    void customCodeSheetLeavesWithoutCommitting()
    {
        QFETCH(QString, leave);
        ControllerFixture f;
        f.makeReady();
        auto *state = new CustomCodeState(f.window.get(), liveApps().first(), f.context());
        ManualCustomCodeView sheet(state);
        // Everything is filled in so that Continue is enabled. Only then does an empty library at
        // the end show that leaving committed nothing.
        state->setCode(QStringLiteral("LAUNCH1"));
        OfferClassifyFields fields = state->form()->fields();
        fields.name = QStringLiteral("Launch");
        fields.setProductKind(AppleIAPType::consumable);
        state->form()->setFields(fields);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QVERIFY(sheet.continueButton()->isEnabled());
        QSignalSpy finished(&sheet, &QDialog::finished);
        QPushButton *cancel = nullptr;
        for (QPushButton *button : sheet.findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Cancel"))
                cancel = button;
        QVERIFY(cancel);
        if (leave == QLatin1String("cancel"))
            testsupport::pressIn(cancel, Qt::Key_Return);
        else if (leave == QLatin1String("escape"))
            testsupport::pressIn(sheet.findChild<QLineEdit *>(), Qt::Key_Escape);
        else
            QVERIFY(sheet.close());
        QTRY_COMPARE(finished.count(), 1);
        // All three ways out must report Rejected, so a caller cannot mistake them for a finished
        // sheet.
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QVERIFY(f.offers().isEmpty());
    }

    void reserveSettingsSection()
    {
        ControllerFixture f;
        f.makeReady();
        FormCanvas page;
        auto *placed = new WharfenReserveSettings(f.controller.get());
        WharfenReserveSettings &section = *placed;
        // The layout gives the section to its widget as a child, which deletes it with the page.
        // That is why it is made with new and not deleted here.
        page.sections()->addWidget(placed);
        page.sections()->addStretch();
        page.show();
        picture(&page, QStringLiteral("shared-code-settings-no-policy"), QSize(460, 320));
        WharfenPromoPolicy policy = synctest::policy(5, 40);
        f.sync().setPolicy(policy);
        // Called by hand after the policy is set, so that the section starts from that policy. The
        // edit on the next line then gives Save something to save.
        section.state()->appeared();
        section.state()->setOfflineCount(10);
        // Asks whether the row would show if its section did, so the answer does not depend on the
        // page around it.
        QVERIFY(section.webCountRow()->isVisibleTo(&section));
        QVERIFY(section.saveButton()->isVisibleTo(&section));
        QVERIFY(section.saveButton()->isEnabled());
        picture(&page, QStringLiteral("shared-code-settings-edited"), QSize(460, 320));
        // Checked after the picture, which has let the layouts run. A row can count as visible and
        // still be squeezed to no height, which the earlier check would miss.
        QVERIFY(section.webCountRow()->height() > 0);
    }
};

QTEST_MAIN(TestOffersSheets)
#include "tst_offers_sheets.moc"
