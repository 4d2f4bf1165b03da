// The whole road on the real root view: a ZIP of two exports dropped on the
// window opens the publish sheet for the first with its app chosen; Done
// publishes it (the service sees the offer created, its details and the
// import once each) and closes the sheet, and the next one follows.

#include "library/models/LibraryModels.h"
#include "tests/library/import_zipfixture.h"
#include "tests/views/offers/PublishRoutes.h"
#include "tests/views/ControllerFixture.h"
#include "kit/KippetButtons.h"
#include "views/offers/PublishToWharfenView.h"
#include "views/shell/RootView.h"

#include <QMimeData>
#include <QSettings>
#include <QTest>

using namespace kippet;
using namespace kippet::offers;
using namespace kippet::viewstest;
using testsupport::FakeWharfenService;

// Runs the publish flow end to end, from a drop event on the root view to the counts on the fake
// service's routes. The routes and window state are set up first, then one drop queues two sheets,
// which the loop fills in and finishes in turn. The sheets open and close asynchronously, so each
// round waits for its sheet before touching it and for its closing before counting calls.
class TestOffersRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void droppedZipIsPublishedFromTheWindow()
    {
        ControllerFixture f;
        f.window->setOnboardingPresented(false);
        f.makeReady();
        const PublishRoutes service = servePublication(f);
        auto &create = service.create;
        auto &details = service.details;
        auto &import = service.import;

        shell::RootEnvironment environment;
        environment.context = f.context();
        const QString path = f.folder.filePath(QStringLiteral("root.ini"));
        // The path is captured by value, so the factory can run after this scope's setup. Each
        // call opens a new QSettings on the same ini file in the fixture's folder, which keeps the
        // test out of the user's own settings.
        environment.defaults = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
        shell::RootState root(f.window.get(), std::move(environment));
        shell::RootSlots slots;
        slots.publishSheet = [](KippetController *controller, PromoOffer *offer, QWidget *parent) -> QDialog * {
            return makePublishSheet(controller, offer, parent);
        };
        shell::RootView view(&root, slots);
        view.resize(1000, 700);
        // The widget counts as visible and is laid out without a window appearing on the screen.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();

        const QByteArray zip = testing::makeZip({{QStringLiteral("first.csv"), exportOf({QStringLiteral("AAA1")})},
                                                 {QStringLiteral("second.csv"),
                                                  exportOf({QStringLiteral("BBB1")}, QStringLiteral("222"))}});
        QMimeData mime;
        mime.setUrls({f.writeFile(QStringLiteral("codes.zip"), zip)});
        // Drag and drop events hold only a pointer to the mime data, so mime has to outlive both.
        // The enter comes first, as in a real drag.
        QDragEnterEvent enter(view.rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(view.rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        QVERIFY(drop.isAccepted());

        const QStringList expectedApps{QStringLiteral("p1"), QStringLiteral("p2")};
        for (int round = 0; round < 2; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<PublishToWharfenView *>(view.publishSheet()), 10000);
            // Closing may delete the sheet. The QPointer then turns null, so the wait after the
            // click can accept either a deleted or a hidden sheet.
            QPointer<PublishToWharfenView> sheet = qobject_cast<PublishToWharfenView *>(view.publishSheet());
            QTRY_VERIFY(sheet->state()->initialized());
            QCOMPARE(sheet->state()->productID(), expectedApps[round]);
            // A file with one code and no hints: the user says what it is.
            PublishSheetState *state = sheet->state();
            state->chooseCodeKind(QStringLiteral("oneTime"));
            state->chooseProductKind(QStringLiteral("consumable"));
            state->setExpiration(QStringLiteral("12/31/2027"));
            if (state->fields().name.trimmed().isEmpty())
                state->setName(QStringLiteral("Spring"));
            QVERIFY2(state->canImport(), qPrintable(state->messageLine()));
            sheet->importButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), 10000);
            // The counts run on across rounds: 1 after the first sheet, 2 after the second. A
            // repeated or skipped call fails in the round where it happens.
            QCOMPARE(create.count(), round + 1);
            QCOMPARE(details.count(), round + 1);
            QCOMPARE(import.count(), round + 1);
        }
        f.settle();
    }
};

QTEST_MAIN(TestOffersRoad)
#include "tst_offers_road.moc"
