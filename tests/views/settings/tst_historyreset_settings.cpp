// The used-code history block of Settings over the real controllers on the
// fake service: when the reset row is enabled and says why not, its title
// for a saved request, and the three outcomes of a confirmed reset.

#include "library/models/LibraryModels.h"
#include "tests/support/FakeWharfenService.h"
#include "tests/support/ScreenImages.h"
#include "tests/sync/SyncFixture.h"
#include "tests/views/ControllerFixture.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

using namespace kippet;
using namespace kippet::settings;
using namespace kippet::viewstest;
using kippet::testsupport::FakeWharfenService;

namespace {

// Runs the history block's state and view on the real sync controller, whose requests the fake
// service answers. A test puts a condition into the library, the controller or the window and then
// reads the outcome from the state, the view or both. A reset reads the history from the service,
// posts the reset and then clears the local library; tests that carry one through install the
// answers with serviceConfirms() first. The views need no window except where focus or scrolling
// matters.
const QString historyPath = FakeWharfenService::promo(QStringLiteral("/import-history"));
const QString resetPath = FakeWharfenService::promo(QStringLiteral("/import-history/reset"));

// An offer of the library staged for publication by that member.
PromoOffer *stagedOffer(ControllerFixture &f, const QString &workspace, const QString &member, bool withDetails)
{
    // The ID is put together from the owner and the details flag, so offers for different owners
    // stay apart: workspace x and member y without details give "staged-xy".
    auto *offer = new PromoOffer(QStringLiteral("staged-") + workspace + member + (withDetails ? "d" : ""),
                                 QStringLiteral("111"), QStringLiteral("key"), QStringLiteral("Free month"), false, {},
                                 {}, {}, {}, std::nullopt, std::nullopt, QStringLiteral("codes.csv"),
                                 QDateTime::currentDateTimeUtc());
    offer->setStagedWorkspaceID(workspace);
    offer->setStagedMemberID(member);
    offer->setPublicationPending(true);
    // An empty text stands for a pending import that has no publication details, which must not
    // hold up a reset.
    offer->setPublicationDetailsJSON(withDetails ? QStringLiteral("{\"offerName\":\"Free month\"}") : QString());
    f.context()->insert(offer);
    // The save matters to views that are already open: enablementFollowsTheLibrary() expects the
    // row to change right after it.
    f.context()->save();
    return offer;
}

// The service answers the history read and confirms the reset it is sent.
void serviceConfirms(ControllerFixture &f)
{
    f.fake.on("GET", historyPath)
        .byDefault(FakeWharfenService::json(
            QJsonObject{{"history", QJsonObject{{"generation", 0}, {"usedCodeCount", 7}}}}));
    // The request ID differs from call to call, so the answer repeats the one it was sent. The
    // generation moves from the 0 of the history read to 1.
    f.fake.on("POST", resetPath).handle([](const FakeWharfenService::Call &call) {
        return FakeWharfenService::json(
            QJsonObject{{"requestId", call.json["requestId"].toString()},
                        {"history", QJsonObject{{"generation", 1}, {"usedCodeCount", 0}}},
                        {"appliedGeneration", 1},
                        {"replayed", false}});
    });
    f.catalog().byDefault(FakeWharfenService::json(synctest::catalogAnswer(liveApps())));
}

} // namespace

// Each test builds the state directly on the fixture's window and library, without the rest of
// Settings. Where there is a view it is made after the state it points to, so that it is destroyed
// first.
class TestHistoryResetSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "waiting" is separate from "enabled" because the row can be off without the waiting text: a
    // running file import disables it and shows none. Pending work of another member or workspace
    // does neither.
    void enablement_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("waiting");
        QTest::newRow("ready and idle") << "" << true << false;
        QTest::newRow("pending import of this member") << "mine" << false << true;
        QTest::newRow("pending import of another member") << "other member" << true << false;
        QTest::newRow("pending import in another workspace") << "other workspace" << true << false;
        QTest::newRow("pending import without publication details") << "no details" << true << false;
        QTest::newRow("queued deletion") << "deletion" << false << true;
        QTest::newRow("queued completion") << "completion" << false << true;
        QTest::newRow("another operation runs") << "working" << false << true;
        QTest::newRow("a file is being imported") << "importing" << false << false;
    }
    void enablement()
    {
        QFETCH(QString, setup);
        QFETCH(bool, enabled);
        QFETCH(bool, waiting);
        ControllerFixture f;
        f.makeReady();
        const auto identity = f.session().identity;
        // The condition is in place before the state is made, so these rows test what the block
        // reads at the start. Later changes have a test of their own below.
        if (setup == QLatin1String("mine"))
            stagedOffer(f, identity.workspaceID, identity.memberID, true);
        else if (setup == QLatin1String("other member"))
            stagedOffer(f, identity.workspaceID, QStringLiteral("someone-else"), true);
        else if (setup == QLatin1String("other workspace"))
            stagedOffer(f, QStringLiteral("other-workspace"), identity.memberID, true);
        else if (setup == QLatin1String("no details"))
            stagedOffer(f, identity.workspaceID, identity.memberID, false);
        else if (setup == QLatin1String("deletion"))
            f.sync().setPendingDeletions({WharfenPendingDeletion{QStringLiteral("d1"), QStringLiteral("p1"),
                                                                 QStringLiteral("offer-1"), {}, {}, {}, {}, false}});
        else if (setup == QLatin1String("completion"))
            f.sync().setPending({WharfenPendingCompletion{}});
        else if (setup == QLatin1String("working"))
            f.sync().setIsWorking(true);
        else if (setup == QLatin1String("importing"))
            f.window->setIsImporting(true);

        ImportHistoryState state(f.window.get(), f.context());
        QCOMPARE(state.resetEnabled(), enabled);
        QCOMPARE(state.showsWaiting(), waiting);
        QCOMPARE(state.rememberedText(), QStringLiteral("0"));
        ImportHistoryView view(&state);
        QCOMPARE(view.resetRow()->isEnabled(), enabled);
        // isHidden() reads the widget's own flag, so it gives the right answer although the view
        // is never shown.
        QCOMPARE(!view.waitingLabel()->isHidden(), waiting);
        QVERIFY(view.resultLabel()->isHidden());
        // The click is made in every row: a disabled row must open no confirmation, and an enabled
        // one must.
        view.resetRow()->click();
        QCOMPARE(view.confirmation() != nullptr, enabled);
    }

    void enablementFollowsTheLibrary()
    {
        ControllerFixture f;
        f.makeReady();
        ImportHistoryState state(f.window.get(), f.context());
        ImportHistoryView view(&state);
        QVERIFY(view.resetRow()->isEnabled());
        const auto identity = f.session().identity;
        PromoOffer *offer = stagedOffer(f, identity.workspaceID, identity.memberID, true);
        // Checked without running the event loop, so the row has to follow the library's save at
        // once.
        QVERIFY(!view.resetRow()->isEnabled());
        QVERIFY(!view.waitingLabel()->isHidden());
        offer->setPublicationPending(false);
        f.context()->save();
        QVERIFY(view.resetRow()->isEnabled());
    }

    // Disabling itself while focused, the row hands focus to the control
    // above and leaves the page where it is, not on whatever comes next.
    void disablingKeepsTheReadersPlace()
    {
        ControllerFixture f;
        f.makeReady();
        serviceConfirms(f);
        ImportHistoryState state(f.window.get(), f.context());
        // A real window with a small scroll area. The 1200 pixels of spacing put the lower button
        // far out of sight, so focus passing to it would visibly scroll the page.
        QScrollArea scroll;
        scroll.resize(360, 200);
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        auto *above = new QPushButton(QStringLiteral("Above"), column);
        layout->addWidget(above);
        auto *view = new ImportHistoryView(&state, column);
        layout->addWidget(view);
        layout->addSpacing(1200);
        layout->addWidget(new QPushButton(QStringLiteral("Below"), column));
        scroll.setWidget(column);
        scroll.show();
        scroll.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&scroll));
        view->resetRow()->setFocus(Qt::TabFocusReason);
        QVERIFY(view->resetRow()->hasFocus());
        // Set after the focus, which may itself scroll the page. The value 20 then has to survive
        // the row being disabled.
        scroll.verticalScrollBar()->setValue(20);

        // Confirmed from its prompt: the row disables itself behind it.
        view->resetRow()->click();
        QVERIFY(view->confirmation());
        view->confirmButton()->click();
        QVERIFY(!view->resetRow()->isEnabled());
        // focusWidget() gives the child that holds the focus within this window, even if another
        // window is active at the moment.
        QCOMPARE(scroll.focusWidget(), above);
        QCOMPARE(scroll.verticalScrollBar()->value(), 20);
        // The first reset has to end and the row has to be enabled again before the second case
        // can give it the focus.
        QTRY_VERIFY(!f.sync().isWorking());

        // Disabled by the library while it has the keyboard.
        QTRY_VERIFY(view->resetRow()->isEnabled());
        view->resetRow()->setFocus(Qt::TabFocusReason);
        const auto identity = f.session().identity;
        stagedOffer(f, identity.workspaceID, identity.memberID, true);
        QVERIFY(!view->resetRow()->isEnabled());
        QCOMPARE(scroll.focusWidget(), above);
        QCOMPARE(scroll.verticalScrollBar()->value(), 20);
    }

    void savedRequestOffersRetry()
    {
        ControllerFixture f;
        f.makeReady();
        // Saved before the state is made, as if an earlier reset had been left without an answer.
        // Only the row's title changes for it; the confirmation asks the same question as for a
        // new reset.
        f.store.saveHistoryReset(WharfenImportHistoryResetIntent{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), 4},
                                 f.session());
        ImportHistoryState state(f.window.get(), f.context());
        ImportHistoryView view(&state);
        QCOMPARE(view.resetRow()->title(), ImportHistoryState::retryAction);
        view.resetRow()->click();
        QVERIFY(view.confirmation());
        QCOMPARE(view.confirmation()->text(), ImportHistoryState::confirmTitle);
        QCOMPARE(view.confirmButton()->text(), ImportHistoryState::resetAction);
        // Turned down on purpose: this test is about the wording and installs no answers for a
        // reset.
        view.confirmation()->reject();
    }

    // The reset's confirmation opens on Cancel: Return or Escape as it
    // opens sends no reset.
    void confirmationOpensOnCancel_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void confirmationOpensOnCancel()
    {
        QFETCH(int, key);
        ControllerFixture f;
        f.makeReady();
        serviceConfirms(f);
        // Kept by reference so that the number of posted resets can be read after the key press.
        auto &reset = f.fake.on("POST", resetPath);
        auto withCount = liveApps();
        withCount.first().importHistory = WharfenImportHistory{0, 1250, {}};
        f.sync().setProducts(withCount);
        ImportHistoryState state(f.window.get(), f.context());
        ImportHistoryView view(&state);
        view.show();
        QTRY_VERIFY(state.resetEnabled());
        view.resetRow()->click();
        // A guarded pointer, because the box may be deleted when it closes. The wait below accepts
        // a box that is gone as well as one that is hidden.
        QPointer<QMessageBox> box = view.confirmation();
        QVERIFY(box && view.confirmButton());
        QVERIFY(QTest::qWaitForWindowActive(box));
        // Return presses the focused button, so this focus is what makes it harmless. The key is
        // then sent to whichever widget really has the focus.
        QCOMPARE(QApplication::focusWidget(), box->button(QMessageBox::Cancel));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTRY_VERIFY(!box || !box->isVisible());
        // Gives a reset sent late the chance to be counted before the count is compared with 0.
        QTest::qWait(20);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(state.resultMessage(), std::nullopt);
    }

    void outcomes()
    {
        ControllerFixture f;
        f.makeReady();
        serviceConfirms(f);
        auto withCount = liveApps();
        withCount.first().importHistory = WharfenImportHistory{0, 1250, {}};
        f.sync().setProducts(withCount);
        // A published import of the member: the local clearing removes it.
        PromoOffer *published = stagedOffer(f, QStringLiteral("x"), QStringLiteral("y"), false);
        f.publish(published, QStringLiteral("p1"), QStringLiteral("offer-1"));
        f.context()->save();

        ImportHistoryState state(f.window.get(), f.context());
        ImportHistoryView view(&state);
        // Formatted by the default locale on both sides, so the check holds whatever separator the
        // system puts into 1250.
        QCOMPARE(view.rememberedLabel()->text(), QLocale().toString(1250));
        view.resetRow()->click();
        view.confirmButton()->click();
        QTRY_COMPARE(state.resultMessage(), std::optional(ImportHistoryState::resetDone));
        QVERIFY(!view.resultLabel()->isHidden());
        QVERIFY(f.offers().isEmpty());

        // Refused: the block tells why instead of the earlier outcome, as the
        // reset's own failure: the controller keeps no error that the account
        // line or the sidebar would read as a failed sync.
        QTRY_VERIFY(state.resetEnabled());
        // Takes the place of the good answer for the history read, so the reset fails at its first
        // step. The prompt is skipped here by calling the state directly.
        f.fake.on("GET", historyPath).byDefault(FakeWharfenService::failure(503, {}, QStringLiteral("Busy.")));
        state.reset();
        QTRY_VERIFY(!f.sync().isWorking());
        // A copy, compared again further down after the sync controller has received an error of
        // its own.
        const std::optional<QString> why = state.errorText();
        QVERIFY(why && !why->isEmpty());
        QVERIFY(view.errorLabel()->isVisibleTo(&view));
        QCOMPARE(view.errorLabel()->text(), *why);
        QCOMPARE(f.sync().errorMessage(), std::nullopt);
        QCOMPARE(testsupport::renderScreen(&view, QStringLiteral("settings"), QStringLiteral("history-reset-failed"),
                                           {500, 360})
                     .size(),
                 4);
        QCOMPARE(state.resultMessage(), std::nullopt);
        QVERIFY(view.resultLabel()->isHidden());

        // A later sync failure is not the block's; a reset that succeeds
        // clears the block's own.
        f.sync().setErrorMessage(QStringLiteral("Offline."));
        QCOMPARE(state.errorText(), why);
        // Installs the good answers again over the 503, so that the next reset can succeed and
        // clear the error.
        serviceConfirms(f);
        QTRY_VERIFY(state.resetEnabled());
        state.reset();
        QTRY_VERIFY(!f.sync().isWorking());
        QCOMPARE(state.errorText(), std::nullopt);
        QVERIFY(!view.errorLabel()->isVisibleTo(&view));
    }

    void confirmedButLocalClearingFails()
    {
        ControllerFixture f;
        f.makeReady();
        serviceConfirms(f);
        // No library to clear: the shared reset still counts, and says so.
        ImportHistoryState state(f.window.get(), nullptr);
        state.reset();
        QTRY_COMPARE(state.resultMessage(), std::optional(ImportHistoryState::localClearFailed));
    }

    void resetOutlivesTheBlock()
    {
        ControllerFixture f;
        f.makeReady();
        serviceConfirms(f);
        auto state = std::make_unique<ImportHistoryState>(f.window.get(), f.context());
        // This reset() belongs to the block's state and starts the request. The one two lines down
        // belongs to the unique_ptr and destroys that state while the request is running.
        state->reset();
        // Proves that the work is still under way; otherwise destroying the state next would test
        // nothing.
        QVERIFY(f.sync().isWorking());
        state.reset();
        QTRY_VERIFY(!f.sync().isWorking());
        // At least two calls, the history read and the posted reset, show that the work went on
        // after the state was gone.
        QCOMPARE(f.fake.calls().size() >= 2, true);
        // With the block gone, the controller is what remains to report the outcome, and its
        // notice must say that the history was reset.
        QCOMPARE(f.sync().notice(), std::optional(WharfenSyncController::historyResetNotice));
    }
};

QTEST_MAIN(TestHistoryResetSettings)
#include "tst_historyreset_settings.moc"
