// The road a user takes through the application, in the window that main()
// builds, against the fake service: each step does what the user does
// (clicks, keys, a drop) and checks what the window shows and what the
// service received. The same road is taken again with the application quit
// after every step and started anew on the same folders and keyring: nothing
// waiting is lost and nothing is sent twice. Each step leaves its picture in
// build/test-artifacts/road/.
//
// A later screen's step is one more function in roadSteps().

#include "kit/KippetButtons.h"
#include "tests/app/RoadFixture.h"
#include "tests/library/import_zipfixture.h"
#include "tests/views/ControllerFixture.h"
#include "tests/views/handout/QrDecode.h"
#include "views/appscreen/AppScreen.h"
#include "views/generation/GenerateCodesSheet.h"
#include "views/offermgmt/DeleteCodesSheet.h"
#include "views/library/SidebarSyncStatusBar.h"
#include "views/sidebar/AppListModel.h"
#include "views/sidebar/AppListView.h"
#include "views/offers/PublishSheetState.h"
#include "views/offers/PublishToWharfenView.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsView.h"
#include "views/shell/AccountGateView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QListView>
#include <QListWidget>
#include <QToolButton>
#include <QMimeData>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

using namespace kippet;
using namespace kippet::app;
using testsupport::FakeWharfenService;

namespace {

using apptest::Road;
using apptest::roadApps;

QStringList roadFirstCodes()
{
    QStringList codes;
    for (int i = 1; i <= Road::roadFirstCodes; ++i)
        codes.append(QStringLiteral("ROADA%1").arg(i, 3, 10, QLatin1Char('0')));
    return codes;
}

// The app screen of the first app, opened from its row in the sidebar.
appscreen::AppScreen *roadAppScreen(Road &road)
{
    KippetApplication &app = road.running();
    auto *sidebar = qobject_cast<sidebar::AppListView *>(app.rootView()->sidebar());
    if (!sidebar)
        return nullptr;
    QModelIndex row;
    if (!QTest::qWaitFor([&] { return (row = sidebar->model()->indexOf(QStringLiteral("app-1"))).isValid(); }, 10000))
        return nullptr;
    QListView *list = sidebar->listView();
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    (void)QTest::qWaitFor([&] { return !road.controller()->wharfen()->isWorking(); }, 10000);
    appscreen::AppScreen *screen = nullptr;
    (void)QTest::qWaitFor([&] { return (screen = app.rootView()->findChild<appscreen::AppScreen *>()) != nullptr; }, 10000);
    return screen;
}

// The card of an offer of the first app on its screen: the offer published
// on the road unless another is named.
appscreen::OfferCard *roadCard(Road &road, QString offerID = {})
{
    if (offerID.isEmpty())
        offerID = road.publishedOffer;
    if (!roadAppScreen(road)) {
        road.picture(QStringLiteral("no-app-screen"));
        return nullptr;
    }
    appscreen::OfferCard *found = nullptr;
    (void)QTest::qWaitFor([&] {
        auto *screen = road.running().rootView()->findChild<appscreen::AppScreen *>();
        if (!screen)
            return false;
        for (appscreen::OfferCard *card : screen->cards())
            if (card->state()->pool().id == offerID)
                found = card;
        return found != nullptr;
    }, 10000);
    if (!found)
        road.picture(QStringLiteral("no-card"));
    return found;
}

// The code ids this device holds of an offer.
QStringList roadHeldHere(Road &road, const QString &offerID)
{
    QStringList held;
    for (const WharfenHandoff &handoff : road.controller()->wharfen()->handoffs())
        for (const WharfenPromoCode &code : handoff.codes)
            if (handoff.offerId == offerID && !code.handoffState)
                held.append(code.id);
    return held;
}

SidebarSyncStatus *roadSyncStatus(Road &road)
{
    auto *sidebar = qobject_cast<sidebar::AppListView *>(road.running().rootView()->sidebar());
    return sidebar ? sidebar->syncStatus() : nullptr;
}

int roadCompleted(const Road &road)
{
    int codes = 0;
    for (const int times : road.completions)
        codes += times;
    return codes;
}

// ---- The steps, in the order a user takes them ----

void roadFirstRun(Road &road)
{
    KippetApplication &app = road.running();
    if (!QSettings(road.defaultsPath, QSettings::IniFormat).value(KippetController::hasCompletedOnboardingKey).toBool()) {
        QCOMPARE(road.screen(), shell::RootState::Screen::onboarding);
        auto *intro = qobject_cast<onboarding::OnboardingView *>(app.rootView()->onboarding());
        QVERIFY(intro);
        road.picture(QStringLiteral("introduction"));
        for (int page = 0; page < 10 && road.screen() == shell::RootState::Screen::onboarding; ++page)
            QTest::mouseClick(intro->primaryButton(), Qt::LeftButton);
    }
    QTRY_COMPARE(road.screen(), shell::RootState::Screen::gate);
    QVERIFY(QSettings(road.defaultsPath, QSettings::IniFormat).value(KippetController::hasCompletedOnboardingKey).toBool());
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking()); // the restore at appearance finds no session
    QCOMPARE(road.fake.calls().size(), 0);                    // nothing reached the service
    road.picture(QStringLiteral("gate"));
}

void roadSignIn(Road &road)
{
    KippetApplication &app = road.running();
    if (road.restarting && road.exchange.count() == 1) {
        // Signed in before the restart: the keyring's session opens the library.
        QTRY_COMPARE(road.screen(), shell::RootState::Screen::library);
    } else {
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        QCOMPARE(road.screen(), shell::RootState::Screen::gate);
        QTest::mouseClick(app.rootView()->gate()->signInButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::library, 10000);
    }
    QCOMPARE(road.exchange.count(), 1); // one sign-in, never again after a restart
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    QVERIFY(app.rootView()->splitView()->isVisibleTo(app.mainWindow()));
    road.picture(QStringLiteral("signed-in"));
}

void roadLiveApps(Road &road)
{
    KippetApplication &app = road.running();
    QTRY_COMPARE(road.screen(), shell::RootState::Screen::library);
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    QCOMPARE(road.controller()->wharfen()->products().size(), 2);
    QVERIFY(road.catalog().count() >= 1);
    // The sidebar names both live apps.
    QWidget *sidebar = app.rootView()->sidebar();
    if (auto *list = qobject_cast<QListWidget *>(sidebar)) {
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), roadApps().at(0).name);
    }
    road.picture(QStringLiteral("live-apps"));
}

void roadDropZip(Road &road)
{
    KippetApplication &app = road.running();
    QTRY_COMPARE(road.screen(), shell::RootState::Screen::library);
    if (!road.restarting || road.import.count() == 0) {
        const QByteArray zip = testing::makeZip(
            {{QStringLiteral("first.csv"), viewstest::exportOf(roadFirstCodes())},
             {QStringLiteral("second.csv"), viewstest::exportOf({QStringLiteral("ROADBBB1")}, QStringLiteral("222"))}});
        const QString path = road.folder.filePath(QStringLiteral("codes.zip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size());
        file.close();
        // Dragged from the file manager onto the window.
        QWidget *target = app.rootView();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(target->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
    }
    // The first export's sheet, its app chosen from the export's App Store ID.
    QTRY_VERIFY_WITH_TIMEOUT(road.publishSheet(), 10000);
    offers::PublishToWharfenView *sheet = road.publishSheet();
    QTRY_VERIFY(sheet->state()->initialized());
    QCOMPARE(sheet->state()->productID(), QStringLiteral("app-1"));
    QCOMPARE(road.import.count(), 0); // nothing is sent before Done
    road.picture(QStringLiteral("dropped"));
    road.picture(QStringLiteral("dropped-sheet"), sheet);
}

void roadPublishFirst(Road &road)
{
    KippetApplication &app = road.running();
    if (road.restarting) {
        // The imported offers and their codes outlived the quit; the sheet
        // does not come back by itself, so the user opens the first one's
        // (as the app screen's Publish does).
        // The second export, still queued at the quit, is committed once
        // the member is signed in again.
        PromoOffer *first = nullptr;
        const auto codes = [&app, &first] {
            int count = 0;
            for (PromoOffer *offer : app.container()->mainContext()->fetch<PromoOffer>()) {
                count += int(offer->codes().size());
                if (offer->sourceFilename().endsWith(QStringLiteral("first.csv")))
                    first = offer;
            }
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(codes(), Road::roadFirstCodes + 1, 10000);
        QVERIFY(first);
        QCOMPARE(first->codes().size(), Road::roadFirstCodes);
        // Its sheet comes up as the queue goes on; it is put away undecided
        // (its Cancel would drop the import).
        QTRY_VERIFY_WITH_TIMEOUT(road.publishSheet(), 10000);
        QPointer<offers::PublishToWharfenView> second = road.publishSheet();
        QTRY_VERIFY(second->state()->initialized());
        QCOMPARE(second->state()->productID(), QStringLiteral("app-2"));
        second->done(QDialog::Rejected);
        QTRY_VERIFY_WITH_TIMEOUT(!second || !second->isVisible(), 10000);
        QTRY_VERIFY(!road.controller()->importedOfferToPublish());
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        road.controller()->setImportedOfferToPublish(first);
    }
    QTRY_VERIFY_WITH_TIMEOUT(road.publishSheet(), 10000);
    QPointer<offers::PublishToWharfenView> sheet = road.publishSheet();
    QTRY_VERIFY(sheet->state()->initialized());
    QCOMPARE(sheet->state()->productID(), QStringLiteral("app-1"));
    // An export says nothing of the offer: the user says what it is.
    offers::PublishSheetState *state = sheet->state();
    state->chooseCodeKind(QStringLiteral("oneTime"));
    state->chooseProductKind(QStringLiteral("consumable"));
    state->setExpiration(QStringLiteral("12/31/2027"));
    if (state->fields().name.trimmed().isEmpty())
        state->setName(QStringLiteral("Spring"));
    QVERIFY2(state->canImport(), qPrintable(state->messageLine()));
    sheet->importButton()->click(); // Done
    QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), 10000);
    // The offer is made, described and its codes imported, once each.
    QCOMPARE(road.create.count(), 1);
    QCOMPARE(road.details.count(), 1);
    QCOMPARE(road.import.count(), 1);
    QCOMPARE(road.import.calls().first().params.value("productId"), QStringLiteral("app-1"));
    if (!road.restarting) {
        // The second export's sheet follows, for the other app.
        QTRY_VERIFY_WITH_TIMEOUT(road.publishSheet() && road.publishSheet() != sheet, 10000);
        QTRY_VERIFY(road.publishSheet()->state()->initialized());
        QCOMPARE(road.publishSheet()->state()->productID(), QStringLiteral("app-2"));
    }
    road.picture(QStringLiteral("published-first"));
}

void roadShowQR(Road &road)
{
    QVERIFY(!road.publishedOffer.isEmpty());
    appscreen::OfferCard *card = roadCard(road);
    QVERIFY2(card, "the app screen shows no card of the published offer");
    // The device holds its share of the offer's codes.
    QTRY_VERIFY_WITH_TIMEOUT(card->qrButton()->isEnabled(), 10000);
    const int before = roadCompleted(road);
    road.picture(QStringLiteral("app-screen"));
    QTest::mouseClick(card->qrButton(), Qt::LeftButton);
    QTRY_VERIFY(card->sheet());
    QPointer<handout::HandoutSheet> sheet = card->sheet();
    QTRY_VERIFY(sheet->state()->prepared());
    const WharfenHandoff prepared = *sheet->state()->prepared();
    QCOMPARE(prepared.codes.size(), 1);
    road.picture(QStringLiteral("qr-sheet"), sheet);
    const QStringList link{QStringLiteral("https://apps.apple.com/redeem?code=") + prepared.codes.first().code};
    QTRY_COMPARE(handouttest::decodeQRCodes(sheet->grab().toImage()), link);
    QTRY_VERIFY(sheet->markButton()->isEnabled());
    QTest::mouseClick(sheet->markButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(roadCompleted(road), before + 1, 10000);
    QCOMPARE(road.completions.value(prepared.codes.first().id), 1);
}

void roadCopyThree(Road &road)
{
    appscreen::OfferCard *card = roadCard(road);
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(card->copyButton()->isEnabled(), 10000);
    const int before = roadCompleted(road);
    for (int i = 0; i < 5 && card->state()->quantity() < 3; ++i)
        QTest::mouseClick(card->stepper()->plusButton(), Qt::LeftButton);
    QCOMPARE(card->state()->quantity(), qint64(3));
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    QTRY_VERIFY(card->state()->prepared());
    QCOMPARE(card->state()->prepared()->codes.size(), 3);
    QVERIFY(card->markButton()->isVisible());
    road.picture(QStringLiteral("copied-three"));
    QTest::mouseClick(card->markButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(roadCompleted(road), before + 3, 10000);
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    QVERIFY(road.controller()->wharfen()->pending().isEmpty());
    // Sync Now refills the device's share of the offer before it goes offline.
    SidebarSyncStatus *status = roadSyncStatus(road);
    QVERIFY(status);
    QTest::mouseClick(status->syncNowButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(card->state()->codesOnDevice(), qint64(5), 10000);
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
}

void roadOffline(Road &road)
{
    road.unreachable = true;
    if (auto *monitor = road.monitors.live())
        monitor->report(false);
    appscreen::OfferCard *card = roadCard(road);
    QVERIFY(card);
    const int before = roadCompleted(road);
    if (!road.restarting || road.controller()->wharfen()->pending().isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(card->copyButton()->isEnabled(), 10000);
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY(card->copyButton()->isEnabled());
            QTest::mouseClick(card->copyButton(), Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return card->state()->prepared().has_value(); }, 5000))
                road.picture(QStringLiteral("offline-copy-failed"));
            QVERIFY2(card->state()->prepared(), qPrintable(card->state()->feedback().value_or(QString())));
            QTest::mouseClick(card->markButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!card->state()->busy() && !card->state()->prepared(), 10000);
        }
    }
    // Both wait on the device for the service.
    QTRY_VERIFY_WITH_TIMEOUT(!road.controller()->wharfen()->pending().isEmpty(), 10000);
    int waiting = 0;
    for (const auto &completion : road.controller()->wharfen()->pending())
        waiting += int(completion.codeIDs.size());
    QCOMPARE(waiting, 2);
    QCOMPARE(roadCompleted(road), before);
    SidebarSyncStatus *status = roadSyncStatus(road);
    QVERIFY(status);
    QTRY_VERIFY2((status->shownStatus() + status->shownDetail()).contains(QStringLiteral("2 waiting to sync")),
             qPrintable(status->shownStatus() + QStringLiteral(" / ") + status->shownDetail()));
    road.picture(QStringLiteral("offline-handed-out"));
}

void roadBackOnline(Road &road)
{
    const int before = roadCompleted(road);
    road.unreachable = false;
    KippetApplication &app = road.running();
    if (auto *monitor = road.monitors.live())
        monitor->report(true);
    QTRY_VERIFY_WITH_TIMEOUT(road.controller()->wharfen()->pending().isEmpty(), 10000);
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    QCOMPARE(roadCompleted(road), before + 2);
    for (auto it = road.completions.cbegin(); it != road.completions.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key() + QStringLiteral(" completed more than once")));
    // The window says all is well again.
    SidebarSyncStatus *status = roadSyncStatus(road);
    QVERIFY(status);
    QTRY_VERIFY2(!status->shownStatus().contains(QStringLiteral("Couldn")),
                 qPrintable(status->shownStatus() + QStringLiteral(" / ") + status->shownDetail()));
    road.picture(QStringLiteral("synced"), app.mainWindow());
}

// The button of the Generate Codes sheet's action bar, as drawn now.
QPushButton *roadSheetAction(generationview::GenerateCodesSheet *sheet, generationview::GenerateButton::Kind kind)
{
    sheet->renderNow();
    return sheet->findChild<QPushButton *>(QStringLiteral("action-%1").arg(int(kind)));
}

void roadGenerate(Road &road)
{
    using generationview::GenerateButton;
    appscreen::AppScreen *screen = roadAppScreen(road);
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(screen->generateButton()->isEnabled(), 10000);
    QTest::mouseClick(screen->generateButton(), Qt::LeftButton);
    // The check before the sheet finds no saved request and one purchase,
    // whose options the sheet then shows.
    QPointer<generationview::GenerateCodesSheet> sheet;
    QTRY_VERIFY_WITH_TIMEOUT(
        (sheet = road.running().mainWindow()->findChild<generationview::GenerateCodesSheet *>()) != nullptr, 10000);
    generationview::GenerateCodesState *state = sheet->state();
    QTRY_VERIFY2_WITH_TIMEOUT(state->selectedOptions() && state->isIdle(),
                              qPrintable(state->controller()->errorMessage().value_or(QStringLiteral("no options"))),
                              10000);
    QCOMPARE(state->purchaseKey(), QStringLiteral("subscription:1"));
    QVERIFY(!state->hasPaidDownload()); // the service's pricing: a free app
    QVERIFY(road.jobs.list.count() > 0); // the saved requests were asked for
    QCOMPARE(road.jobs.prepare.count(), 0);

    // The user fills the form: the purchase's Spring offer, a name, one
    // code, none on the Promo Page.
    sheet->renderNow();
    if (state->offerID() != QLatin1String("offer-1")) {
        auto *picker = sheet->findChild<QComboBox *>(QStringLiteral("offerPicker"));
        QVERIFY(picker);
        picker->setFocus();
        for (int i = 0; i < 3 && state->offerID() != QLatin1String("offer-1"); ++i)
            QTest::keyClick(picker, picker->currentIndex() > 0 ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(state->offerID(), QStringLiteral("offer-1"));
        sheet->renderNow();
    }
    auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("publicName"));
    QVERIFY(name);
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Launch"));
    QCOMPARE(state->publicName(), QStringLiteral("Launch"));
    sheet->renderNow();
    auto *count = sheet->findChild<QLineEdit *>(QStringLiteral("countField"));
    QVERIFY(count);
    count->setFocus();
    QTest::keyClick(count, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(count, QStringLiteral("1"));
    QTest::keyClick(count, Qt::Key_Tab); // the field commits as it loses the focus
    QCOMPARE(state->count(), qint64(1));
    sheet->renderNow();
    if (state->website()) {
        auto *share = sheet->findChild<QCheckBox *>(QStringLiteral("website"));
        QVERIFY(share);
        share->setFocus();
        QTest::keyClick(share, Qt::Key_Space);
        QVERIFY(!state->website());
    }
    QVERIFY2(!state->validationMessage(), qPrintable(state->validationMessage().value_or(QString())));
    // The new steps leave their pictures on the first run only: each takes
    // about a second, and the restarted run looks the same.
    if (!road.restarting)
        road.picture(QStringLiteral("generate-sheet"), sheet);

    QPushButton *generate = roadSheetAction(sheet, GenerateButton::Kind::generate);
    QVERIFY(generate);
    QCOMPARE(generate->text(), QStringLiteral("Generate 1 Code"));
    QTest::mouseClick(generate, Qt::LeftButton);
    // Prepared, started and followed until the batch waits for its import.
    QTRY_VERIFY_WITH_TIMEOUT(state->activeIntent() && state->activeIntent()->job
                                 && state->activeIntent()->job->nextAction == QLatin1String("reviewImport")
                                 && state->isIdle() && !state->controller()->isWorking(),
                             10000);
    QCOMPARE(road.jobs.prepare.count(), 1);
    const QJsonObject asked = road.jobs.prepare.calls().first().json;
    QCOMPARE(asked.value("count").toInt(), 1);
    QCOMPARE(asked.value("appleOfferId").toString(), QStringLiteral("offer-1"));
    QCOMPARE(asked.value("webCodeCount").toInt(), 0);
    QCOMPARE(road.jobs.batchesCreated(), 1);
    QCOMPARE(road.jobs.importsApplied(), 0); // nothing is saved before the user says so
    QPushButton *save = roadSheetAction(sheet, GenerateButton::Kind::continueJob);
    QVERIFY(save);
    QCOMPARE(save->text(), QStringLiteral("Save Codes to Wharfen"));
    QTest::mouseClick(save, Qt::LeftButton);

    // Saved into a new offer of the app, and synced to this device.
    QTRY_VERIFY_WITH_TIMEOUT(state->isFinished() && state->isIdle(), 10000);
    QCOMPARE(road.jobs.importsApplied(), 1);
    sheet->renderNow();
    auto *headline = sheet->findChild<QLabel *>(QStringLiteral("resultHeadline"));
    QVERIFY(headline);
    QVERIFY2(headline->text().startsWith(QStringLiteral("1 ")) && headline->text().endsWith(QStringLiteral(" in Launch")),
             qPrintable(headline->text()));
    QPushButton *done = roadSheetAction(sheet, GenerateButton::Kind::done);
    QVERIFY(done);
    QTest::mouseClick(done, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), 10000);

    // The app screen shows the new offer with its code on this device.
    appscreen::OfferCard *card = roadCard(road, road.jobs.offerId);
    QVERIFY2(card, "the app screen shows no card of the generated offer");
    QTRY_COMPARE_WITH_TIMEOUT(card->state()->codesOnDevice(), qint64(1), 10000);
    QCOMPARE(card->state()->pool().name, QStringLiteral("Launch"));
    QCOMPARE(roadHeldHere(road, road.jobs.offerId), road.generatedCodes);
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    if (!road.restarting)
        road.picture(QStringLiteral("generated"));
}

void roadDeleteOne(Road &road)
{
    const QString offer = road.jobs.offerId;
    appscreen::OfferCard *card = roadCard(road, offer);
    QVERIFY(card);
    QTRY_COMPARE_WITH_TIMEOUT(card->state()->codesOnDevice(), qint64(1), 10000);
    QCOMPARE(road.generatedCodes.size(), 1);
    const QString code = road.generatedCodes.first();
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());

    // "Clear Unused Codes…" from the card's menu.
    QTest::mouseClick(card->menuButton(), Qt::LeftButton);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = card->findChild<QMenu *>()) && menu->isVisible());
    QAction *clear = nullptr;
    for (QAction *action : menu->actions())
        if (action->text().startsWith(QStringLiteral("Clear Unused Codes")))
            clear = action;
    QVERIFY(clear && clear->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(clear).center());

    // The sheet previews what would go: the one code, held here.
    QPointer<offermgmt::DeleteCodesSheet> sheet;
    QTRY_VERIFY_WITH_TIMEOUT(
        (sheet = road.running().mainWindow()->findChild<offermgmt::DeleteCodesSheet *>()) != nullptr, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(sheet->state()->preview() && !sheet->state()->loading(), 10000);
    QCOMPARE(road.deletionPreview.count(), 1);
    QCOMPARE(sheet->state()->codesToDelete(), QStringList{code});
    QCOMPARE(sheet->codeModel()->rowCount(), 1);
    QCOMPARE(sheet->codeModel()->index(0).data().toString(), code);
    QCOMPARE(road.codeDeletion.count(), 0); // nothing goes before the user confirms
    QTRY_VERIFY(sheet->deleteButton()->isEnabled());
    QCOMPARE(sheet->deleteButton()->text(), QStringLiteral("Clear 1 Code"));
    if (!road.restarting)
        road.picture(QStringLiteral("deletion-preview"), sheet, QSize(460, 780)); // down to its button
    QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), 10000);

    // The service deleted it once; the device holds it no more and the
    // card no longer counts it.
    QCOMPARE(road.codeDeletion.count(), 1);
    const QJsonObject asked = road.codeDeletion.calls().first().json;
    QCOMPARE(asked.value("codeIds").toArray(), QJsonArray{code});
    QCOMPARE(asked.value("offerId").toString(), offer);
    QVERIFY(asked.value("includeDeviceReservations").toBool());
    QCOMPARE(road.deletions.value(code), 1);
    QVERIFY(!road.generatedCodes.contains(code));
    QCOMPARE(road.controller()->wharfen()->notice().value_or(QString()),
             QStringLiteral("Deleted 1 code from Wharfen. Apple's codes are not revoked."));
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    QVERIFY(road.controller()->wharfen()->pendingDeletions().isEmpty());
    QVERIFY(roadHeldHere(road, offer).isEmpty());
    card = roadCard(road, offer);
    QVERIFY(card);
    QTRY_COMPARE(card->state()->codesOnDevice(), qint64(0));
    QTRY_COMPARE(card->inventoryLabel()->text(), QStringLiteral("No codes yet"));
    QCOMPARE(card->state()->body(), appscreen::OfferCardState::Body::empty);
    if (!road.restarting)
        road.picture(QStringLiteral("deleted-one"));
}

void roadReturnAndSignOut(Road &road)
{
    KippetApplication &app = road.running();
    QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::library, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!road.controller()->wharfen()->isWorking(), 10000);
    QVERIFY(!road.controller()->wharfen()->handoffs().isEmpty());
    app.showSettings();
    auto *settingsView = qobject_cast<settings::SettingsView *>(app.settingsWindow());
    if (!settingsView)
        settingsView = app.settingsWindow()->findChild<settings::SettingsView *>();
    QVERIFY(settingsView);
    QTRY_VERIFY(settingsView->returnRow()->isVisible() && settingsView->returnRow()->isEnabled());
    road.picture(QStringLiteral("settings"), app.settingsWindow());
    QTest::mouseClick(settingsView->returnRow(), Qt::LeftButton);
    QTRY_VERIFY(settingsView->returnPrompt() && settingsView->returnPromptButton());
    QTest::mouseClick(settingsView->returnPromptButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::gate, 10000);
    QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
    // Every code set aside for the device went back to the service; the
    // device holds none and waits on nothing.
    for (const WharfenHandoff &handoff : std::as_const(road.serviceHandoffs))
        for (const WharfenPromoCode &code : handoff.codes)
            QVERIFY2(code.handoffState, qPrintable(code.id + QStringLiteral(" is still set aside")));
    QCOMPARE(road.serviceStock.size(), Road::roadFirstCodes - road.completions.size());
    QCOMPARE(road.generatedStock, road.generatedCodes);
    QVERIFY(road.controller()->wharfen()->handoffs().isEmpty());
    QVERIFY(road.controller()->wharfen()->pending().isEmpty());
    road.picture(QStringLiteral("signed-out"));
}

using RoadStepRun = void (*)(Road &);
struct RoadStep {
    const char *name;
    RoadStepRun run;
};

// The road so far; later screens append their steps here.
QList<RoadStep> roadSteps()
{
    return {
        {"first run and onboarding", roadFirstRun},
        {"sign in", roadSignIn},
        {"live apps in the sidebar", roadLiveApps},
        {"drop a ZIP of two exports", roadDropZip},
        {"publish the first from its sheet", roadPublishFirst},
        {"show a QR code and mark it handed out", roadShowQR},
        {"copy three codes and mark them handed out", roadCopyThree},
        {"hand out two while the service is unreachable", roadOffline},
        {"back online, each waiting completion is sent once", roadBackOnline},
        {"generate codes for a purchase and import them", roadGenerate},
        {"delete one code after its preview", roadDeleteOne},
        {"Return Codes and Sign Out", roadReturnAndSignOut},
    };
}

} // namespace

class TestRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void road_data()
    {
        QTest::addColumn<bool>("restarting");
        QTest::newRow("one run") << false;
        QTest::newRow("restarted after every step") << true;
    }
    void road()
    {
        QFETCH(bool, restarting);
        Road road;
        road.restarting = restarting;
        for (const RoadStep &step : roadSteps()) {
            ++road.step;
            step.run(road);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("the road ended at: ") + QString::fromLatin1(step.name)));
            if (restarting)
                road.quit();
        }
        // Once more started and synced: nothing that must not be repeated
        // goes out again.
        const QList<FakeWharfenService::Route *> once = {&road.exchange, &road.create,     &road.details,
                                                         &road.import,   &road.jobs.action, &road.codeDeletion};
        QList<int> before;
        for (const auto *route : once)
            before.append(route->count());
        const int catalogs = road.catalog().count();
        road.quit();
        road.start();
        // Signed out at the end of the road: the gate, and nothing is asked.
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        QCOMPARE(road.screen(), shell::RootState::Screen::gate);
        QCOMPARE(road.catalog().count(), catalogs);
        for (int i = 0; i < once.size(); ++i)
            QCOMPARE(once.at(i)->count(), before.at(i));
        // The service and the device agree on every code: those set aside
        // for the device and not handed out are the ones it holds; every one
        // handed out was completed once; the deleted one is nowhere.
        QSet<QString> serviceHeld, deviceHeld;
        for (const WharfenHandoff &handoff : std::as_const(road.serviceHandoffs))
            for (const WharfenPromoCode &code : handoff.codes)
                if (!code.handoffState)
                    serviceHeld.insert(code.id);
        for (const WharfenHandoff &handoff : road.controller()->wharfen()->handoffs())
            for (const WharfenPromoCode &code : handoff.codes)
                if (code.handoffState.value_or(QString()) != QLatin1String("completed"))
                    deviceHeld.insert(code.id);
        QCOMPARE(deviceHeld, serviceHeld);
        QCOMPARE(road.completions.size(), 6);
        QVERIFY(road.controller()->wharfen()->pending().isEmpty());
        QVERIFY(road.controller()->wharfen()->pendingDeletions().isEmpty());
        for (const WharfenHandoff &handoff : std::as_const(road.serviceHandoffs))
            for (const WharfenPromoCode &code : handoff.codes)
                QVERIFY(!road.deletions.contains(code.id));
        // No request that must not be repeated went twice: Apple made one
        // batch, the codes were saved once, the code was deleted once.
        QCOMPARE(road.jobs.batchesCreated(), 1);
        QMap<QString, int> steps;
        for (const FakeWharfenService::Call &call : road.jobs.action.calls())
            ++steps[call.params.value("action")];
        QCOMPARE(steps.value("start"), 1);
        QCOMPARE(steps.value("import"), 1);
        QCOMPARE(road.jobs.importsApplied(), 1);
        QCOMPARE(road.codeDeletion.count(), 1);
        QCOMPARE(road.deletions, (QHash<QString, int>{{QStringLiteral("gen-1"), 1}}));
    }
};

QTEST_MAIN(TestRoad)
#include "tst_road.moc"
