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
#include "views/offers/PublishSheetState.h"
#include "views/offers/PublishToWharfenView.h"
#include "views/onboarding/OnboardingView.h"
#include "views/shell/AccountGateView.h"

#include <QListWidget>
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
            {{QStringLiteral("first.csv"), viewstest::exportOf({QStringLiteral("ROADAAA1"), QStringLiteral("ROADAAA2")})},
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
        QTRY_COMPARE_WITH_TIMEOUT(codes(), 3, 10000);
        QVERIFY(first);
        QCOMPARE(first->codes().size(), 2);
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
    QTest::keyClick(sheet, Qt::Key_Return); // Done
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
        const QList<FakeWharfenService::Route *> once = {&road.exchange, &road.create, &road.details, &road.import};
        QList<int> before;
        for (const auto *route : once)
            before.append(route->count());
        const int catalogs = road.catalog().count();
        road.quit();
        road.start();
        QTRY_COMPARE_WITH_TIMEOUT(road.screen(), shell::RootState::Screen::library, 10000);
        QVERIFY(road.catalog().waitForCalls(catalogs + 1));
        QTRY_VERIFY(!road.controller()->wharfen()->isWorking());
        for (int i = 0; i < once.size(); ++i)
            QCOMPARE(once.at(i)->count(), before.at(i));
    }
};

QTEST_MAIN(TestRoad)
#include "tst_road.moc"
