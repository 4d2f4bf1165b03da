// The Settings window over a real window controller and sync controller on
// the fake service: which sections and rows show for each account state,
// the status line and the return prompt in the user's locale, blockers,
// what a running operation disables, the return run's own guard, and
// What's New storing the seen version only on Continue.

#include "appinfo/WhatsNew.h"
#include "tests/support/ScreenImages.h"
#include "tests/sync/SyncFixture.h"
#include "tests/views/ControllerFixture.h"
#include "views/settings/SettingsForm.h"
#include "views/settings/SettingsView.h"
#include "views/settings/WhatsNewSheet.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::settings;
using namespace kippet::viewstest;

namespace {

// A hand-out of an offer the live app list no longer has.
WharfenHandoff unlistedHandoff()
{
    // Neither id may appear in liveApps(): sections() sets this hand-out beside that list and
    // expects the saved-codes section to show because of it.
    return synctest::handoff(QStringLiteral("h-gone"), QStringLiteral("gone-app"), QStringLiteral("gone-offer"),
                             {QStringLiteral("c1"), QStringLiteral("c2")});
}

SettingsHooks hooksFor(ControllerFixture &f)
{
    SettingsHooks hooks;
    // Each call opens a new QSettings on the fixture's own INI file, so a test can read back what
    // Settings stored by opening the same file, as whatsNewStoresOnlyOnContinue() does.
    hooks.defaults = [&f] { return std::make_unique<QSettings>(f.defaults->fileName(), QSettings::IniFormat); };
    // True means some program took the link. contactSupport() swaps in a hook returning false to
    // reach the other path.
    hooks.openURL = [](const QUrl &) { return true; };
    return hooks;
}

// Several passes, because handling one event can post another. It does not wait for timers or
// replies that are not due yet; tests that depend on those use QTRY_VERIFY instead.
void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// No fixture is kept as a member: a test that needs one builds its own, so sessions, hand-outs and
// stored settings do not leak from one test or data row to the next.
class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The status-line tests expect 24-hour times such as 09:41 and 18:05. British English formats
    // them so, while a machine set to US English would give 9:41 AM.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void sections_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("storageError");
        QTest::addColumn<bool>("unlisted");
        QTest::newRow("signed out") << false << false << false << false;
        QTest::newRow("signed in, live list not loaded") << true << false << false << false;
        QTest::newRow("signed in, offline storage error") << true << true << true << false;
        QTest::newRow("ready") << true << true << false << false;
        QTest::newRow("ready with an unlisted app's codes") << true << true << false << true;
    }
    void sections()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, loaded);
        QFETCH(bool, storageError);
        QFETCH(bool, unlisted);
        ControllerFixture f;
        if (signedIn)
            f.sync().setSession(f.session());
        // The apps are set in every row, even signed out or not loaded, so what hides the ready
        // blocks is the row's flags and not an empty list.
        f.sync().setProducts(liveApps());
        f.sync().setHasLoadedCatalog(loaded);
        if (storageError)
            f.sync().setOfflineStorageError(QStringLiteral("The offline codes could not be read."));
        if (unlisted)
            f.sync().setHandoffs({unlistedHandoff()});
        // The expected value comes from the row's flags alone, independent of state.ready(). For
        // the storage error row it is true && true && !true, so false although the list has
        // loaded.
        const bool ready = signedIn && loaded && !storageError;

        // Built after the controller is set up, so these checks cover what Settings reads at the
        // start; the sign-out further down covers later changes.
        SettingsState state(f.window.get(), hooksFor(f));
        QCOMPARE(state.ready(), ready);
        QCOMPARE(state.headline(), signedIn ? f.sync().workspaceName() : SettingsState::notSignedIn);
        QCOMPARE(state.accountSymbol().endsWith(QStringLiteral("checkmark")), signedIn);
        if (!signedIn)
            QCOMPARE(state.accountStatusLine(), SettingsState::signedOutStatus);

        SettingsView view(&state, f.context());
        QCOMPARE(view.headlineLabel()->text(), state.headline());
        // The headline can be a workspace name. With automatic format detection QLabel could
        // render tags in such a name as rich text.
        QCOMPARE(view.headlineLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(view.statusLabel()->text(), state.accountStatusLine());
        // The view is never shown in this test, so isVisible() would be false for every row.
        // isHidden() still tells which rows were hidden on their own account.
        QCOMPARE(!view.syncRow()->isHidden(), signedIn);
        QCOMPARE(!view.signOutRow()->isHidden(), signedIn);
        QCOMPARE(!view.returnRow()->isHidden(), ready);
        QCOMPARE(!view.signInRow()->isHidden(), !signedIn);
        QCOMPARE(!view.accountFooter()->isHidden(), signedIn);
        // The ready block and the history view are expected to be null, not merely hidden, when
        // the account is not ready.
        QCOMPARE(view.readyBlock() != nullptr, ready);
        QCOMPARE(view.historyView() != nullptr, ready);
        // The section pointer may be null, so it is tested before isHidden(). Only the last data
        // row has both ready and unlisted true and expects the section to show.
        QCOMPARE(view.savedCodesSection() && !view.savedCodesSection()->isHidden(), ready && unlisted);
        QVERIFY(view.contactRow()->isEnabled());
        QVERIFY(!view.bundleLabel()->text().isEmpty());

        // Signing out drops the ready blocks and brings Sign In back.
        f.sync().setSession(std::nullopt);
        // No events are processed after the session is cleared, so the view has to update within
        // that call. In the signed-out row the session was already empty and the same result must
        // hold.
        QVERIFY(!view.readyBlock());
        QVERIFY(!view.signInRow()->isHidden());
        QVERIFY(view.syncRow()->isHidden());
        QVERIFY(view.returnRow()->isHidden());
    }

    void statusLine_data()
    {
        QTest::addColumn<int>("apps");
        QTest::addColumn<QDateTime>("synced");
        QTest::addColumn<QString>("line");
        const QDateTime morning(QDate(2026, 3, 2), QTime(9, 41));
        // An invalid QDateTime stands for "never synced" in this table; statusLine() turns it into
        // an empty optional.
        QTest::newRow("one app, never synced") << 1 << QDateTime() << "1 live app";
        QTest::newRow("no apps") << 0 << QDateTime() << "0 live apps";
        QTest::newRow("twelve, synced") << 12 << morning << "12 live apps \u00b7 updated 09:41";
        // The status line does not group digits, unlike the return prompt, which shows the same
        // number as 1,250.
        QTest::newRow("thousands stay plain digits") << 1250 << QDateTime() << "1250 live apps";
    }
    void statusLine()
    {
        QFETCH(int, apps);
        QFETCH(QDateTime, synced);
        QFETCH(QString, line);
        QCOMPARE(liveAppsStatus(apps, synced.isValid() ? std::optional(synced) : std::nullopt), line);
    }

    void statusLineFollowsTheController()
    {
        ControllerFixture f;
        f.sync().setSession(f.session());
        // A single app first, to get the singular wording; the full list then has to change the
        // text of the same label without a new view.
        f.sync().setProducts({liveApps().first()});
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("1 live app"));
        f.sync().setProducts(liveApps());
        f.sync().setLastSyncedAt(QDateTime(QDate(2026, 3, 2), QTime(18, 5)));
        // The count relies on liveApps() holding exactly three apps.
        QCOMPARE(view.statusLabel()->text(), QStringLiteral("3 live apps \u00b7 updated 18:05"));
    }

    void returnTitle_data()
    {
        // The type must match what the rows stream in. QTest compares types exactly, so a plain
        // int in a qint64 column would stop the run; hence the qint64(...) around each number.
        QTest::addColumn<qint64>("codes");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("title");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // With nothing to return the title is a statement, not a question.
        QTest::newRow("none") << qint64(0) << english << "No offline codes to return";
        QTest::newRow("one") << qint64(1) << english << "Return 1 offline code?";
        QTest::newRow("grouped") << qint64(1250) << english << "Return 1,250 offline codes?";
        // The locale changes only the digit grouping, 1.250 against 1,250; the sentence itself
        // stays English.
        QTest::newRow("grouped in German") << qint64(1250) << QLocale(QLocale::German) << "Return 1.250 offline codes?";
    }
    void returnTitle()
    {
        QFETCH(qint64, codes);
        QFETCH(QLocale, locale);
        QFETCH(QString, title);
        QCOMPARE(settings::returnPromptTitle(codes, locale), title);
    }

    void returnPrompt_data()
    {
        // A key naming the one piece of controller state that returnPrompt() sets up; an empty key
        // sets up none.
        QTest::addColumn<QString>("blocking");
        QTest::addColumn<QString>("message");
        QTest::newRow("no codes, no blocker") << "" << SettingsState::returnMessage;
        QTest::newRow("codes, no blocker") << "codes" << SettingsState::returnMessage;
        QTest::newRow("prepared hand-outs") << "prepared" << WharfenSyncController::preparedHandoutsBlocker;
        QTest::newRow("queued deletions") << "deletions" << WharfenSyncController::deletionsBlocker;
        QTest::newRow("reservations downloading") << "reservations" << WharfenSyncController::reservationsBlocker;
    }
    void returnPrompt()
    {
        QFETCH(QString, blocking);
        QFETCH(QString, message);
        ControllerFixture f;
        f.makeReady();
        // At most one branch runs, so each expected message is tied to a single cause. Which
        // blocker wins when several apply is not settled here.
        if (blocking == QLatin1String("codes"))
            f.sync().setHandoffs({synctest::handoff(QStringLiteral("h1"), QStringLiteral("p1"),
                                                    QStringLiteral("offer-1"), {QStringLiteral("c1")})});
        else if (blocking == QLatin1String("prepared"))
            f.sync().setPreparedIDs({{QStringLiteral("p1:offer-1"), {QStringLiteral("c1")}}});
        else if (blocking == QLatin1String("deletions"))
            f.sync().setPendingDeletions({WharfenPendingDeletion{QStringLiteral("d1"), QStringLiteral("p1"),
                                                                 QStringLiteral("offer-1"), {}, {}, {}, {}, false}});
        else if (blocking == QLatin1String("reservations"))
            f.sync().setPendingReservations({{QStringLiteral("p1:offer-1"), WharfenPendingReservation{
                                                                                 QStringLiteral("r1"), 5, {}}}});
        // Derived from the expected message, so a new blocker row needs no column of its own for
        // this.
        const bool blocked = message != SettingsState::returnMessage;
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        // Only the "codes" row has a hand-out, with one code in it. The blocked rows have none, so
        // their title says there is nothing to return while their message names the blocker.
        QCOMPARE(state.returnPromptTitle(), blocking == QLatin1String("codes") ? QStringLiteral("Return 1 offline code?")
                                                                               : SettingsState::noCodesToReturn);
        QCOMPARE(state.returnPromptMessage(), message);
        QCOMPARE(state.returnPromptOffersAction(), !blocked);

        // The prompt must open without running its own event loop: the checks that follow run
        // while it is still open.
        view.confirmReturn();
        QVERIFY(view.returnPrompt());
        QCOMPARE(view.returnPrompt()->text(), state.returnPromptTitle());
        QCOMPARE(view.returnPrompt()->informativeText(), message);
        // A blocked prompt has no action button at all, so the null pointer is the thing to check,
        // not a disabled state.
        QCOMPARE(view.returnPromptButton() != nullptr, !blocked);
        // A blocked prompt changes nothing, even when asked directly.
        if (blocked) {
            // This goes past the prompt, so the refusal has to come from the state itself and not
            // only from the missing button.
            state.returnCodesAndSignOut();
            QVERIFY(!state.returningDeviceCodes());
            QVERIFY(f.sync().isSignedIn());
            // The block clears while the prompt shows: its action comes back.
            f.sync().setPreparedIDs({});
            // All three blockers are cleared whichever one the row set, so one sequence serves
            // every blocked row.
            f.sync().setPendingDeletions({});
            f.sync().setPendingReservations({});
            // confirmReturn() is not called again: the prompt already open has to follow the
            // controller and rewrite its own text.
            QCOMPARE(view.returnPrompt()->informativeText(), SettingsState::returnMessage);
            QVERIFY(view.returnPromptButton());
        }
        view.returnPrompt()->reject();
    }

    // "Return Codes and Sign Out" asks first, on Cancel: Return or Escape
    // as it opens returns nothing and keeps the member signed in.
    void returnPromptOpensOnCancel_data()
    {
        QTest::addColumn<int>("key");
        // The cast stores an int. Without it the row would hold a Qt::Key, which does not match
        // the int column.
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void returnPromptOpensOnCancel()
    {
        QFETCH(int, key);
        ControllerFixture f;
        f.makeReady();
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        // Keyboard focus needs a window that is really shown and active, so this test does not use
        // WA_DontShowOnScreen.
        view.show();
        view.confirmReturn();
        // Closing the prompt may also delete it. The QPointer then becomes null instead of
        // dangling, and the wait below accepts either outcome.
        QPointer<QMessageBox> prompt = view.returnPrompt();
        QVERIFY(prompt && view.returnPromptButton());
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // focus check has to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(prompt));
        QCOMPARE(QApplication::focusWidget(), prompt->button(QMessageBox::Cancel));
        // The key goes to whatever holds the focus, as a real key press would. If the action
        // button held it, Return would start the run.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTRY_VERIFY(!prompt || !prompt->isVisible());
        // Gives a wrongly started run time to show itself; checking straight after the prompt
        // closes could pass too early.
        QTest::qWait(20);
        QVERIFY(!state.returningDeviceCodes());
        QVERIFY(f.sync().isSignedIn());
    }

    void workingDisablesAllButSignOut()
    {
        ControllerFixture f;
        f.makeReady();
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        QVERIFY(view.syncRow()->isEnabled() && view.returnRow()->isEnabled());
        // Set by hand, so the rows are disabled by the controller's working flag alone and not by
        // a return run of this window.
        f.sync().setIsWorking(true);
        QVERIFY(!view.syncRow()->isEnabled());
        QVERIFY(!view.returnRow()->isEnabled());
        QVERIFY(view.signOutRow()->isEnabled());
        view.confirmReturn();
        QVERIFY(!view.returnPrompt()); // a disabled row opens nothing
        // Losing the session in the middle of an operation swaps in the Sign In row, which must
        // stay disabled until the operation ends.
        f.sync().setSession(std::nullopt);
        QVERIFY(!view.signInRow()->isEnabled());
        f.sync().setIsWorking(false);
        QVERIFY(view.signInRow()->isEnabled());
    }

    void errorLineShowsSignedInOrNot_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void errorLineShowsSignedInOrNot()
    {
        QFETCH(bool, signedIn);
        ControllerFixture f;
        if (signedIn)
            f.makeReady();
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        // The label's parent is what gets hidden, so the checks look at the parent and not at the
        // label.
        QVERIFY(view.errorLabel()->parentWidget()->isHidden());
        const QString failure = QStringLiteral("The service said <b>no</b>");
        f.sync().setErrorMessage(failure);
        QVERIFY(!view.errorLabel()->parentWidget()->isHidden());
        QCOMPARE(view.errorLabel()->text(), failure);
        // text() returns the same string whatever the format, so this is the check that ensures
        // the tags appear as characters.
        QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
    }

    void returnRunIsGuardedUntilItEnds()
    {
        ControllerFixture f;
        f.makeReady();
        f.sync().setHandoffs({synctest::handoff(QStringLiteral("h1"), QStringLiteral("p1"), QStringLiteral("offer-1"),
                                                {QStringLiteral("c1")})});
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        view.confirmReturn();
        QVERIFY(view.returnPromptButton());
        view.returnPromptButton()->click();
        // Checked before any event is processed, so the click itself must set the flag; otherwise
        // a second request could slip in.
        QVERIFY(state.returningDeviceCodes());
        QVERIFY(!view.returnRow()->isEnabled());
        QVERIFY(view.returnRow()->isBusy());
        view.confirmReturn();
        QVERIFY(!view.returnPrompt()); // no second run while the first is awaited
        // Whatever the result, the flag ends with the run.
        QTRY_VERIFY(!state.returningDeviceCodes());
        // There is no further wait here: by the time the state's flag drops, the controller must
        // already have finished.
        QVERIFY(!f.sync().isWorking());
        QVERIFY(!view.returnRow()->isBusy());
    }

    void returnRunOutlivesTheWindow()
    {
        ControllerFixture f;
        f.makeReady();
        f.sync().setHandoffs({synctest::handoff(QStringLiteral("h1"), QStringLiteral("p1"), QStringLiteral("offer-1"),
                                                {QStringLiteral("c1")})});
        // Held by pointer so that it can be destroyed in the middle of the run while the fixture
        // and its sync controller live on.
        auto state = std::make_unique<SettingsState>(f.window.get(), hooksFor(f));
        state->returnCodesAndSignOut();
        QVERIFY(state->returningDeviceCodes());
        QVERIFY(f.sync().isWorking());
        state.reset();
        // The controller has to end its work without the state that started it, so nothing run at
        // completion may rely on that state still existing.
        QTRY_VERIFY(!f.sync().isWorking());
    }

    void contactSupport()
    {
        ControllerFixture f;
        QList<QUrl> opened;
        SettingsHooks hooks = hooksFor(f);
        // Records every link. Copies of these hooks share the one list, so the later size checks
        // also count links from states built afterwards.
        hooks.openURL = [&](const QUrl &url) {
            opened.append(url);
            return true;
        };
        hooks.supportMailURL = [] { return std::optional(QUrl(QStringLiteral("mailto:help@example.com"))); };
        SettingsState state(f.window.get(), hooks);
        QSignalSpy unopened(&state, &SettingsState::supportMailUnopened);
        state.contactSupport();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(unopened.size(), 0);
        // No mail program took it: Settings says where to write.
        SettingsHooks noMailApp = hooks;
        // Changed on a copy, so the recording hook stays in place for the case without a support
        // address.
        noMailApp.openURL = [](const QUrl &) { return false; };
        SettingsState withoutApp(f.window.get(), noMailApp);
        QSignalSpy told(&withoutApp, &SettingsState::supportMailUnopened);
        withoutApp.contactSupport();
        QCOMPARE(told.size(), 1);
        // The signal's first argument is text that must include the address, since the member has
        // to write there by hand.
        QVERIFY(told.first().first().toString().contains(QStringLiteral("help@example.com")));
        hooks.supportMailURL = [] { return std::optional<QUrl>(); };
        SettingsState withoutMail(f.window.get(), hooks);
        withoutMail.contactSupport();
        // Still 1 from the first state: without a support address, no link is handed to the hook
        // at all.
        QCOMPARE(opened.size(), 1);
        hooks.bundleIdentifier = [] { return std::optional<QString>(); };
        QCOMPARE(SettingsState(f.window.get(), hooks).bundleText(), QStringLiteral("Unknown"));
    }

    void whatsNewStoresOnlyOnContinue_data()
    {
        QTest::addColumn<bool>("continued");
        QTest::newRow("Continue (Return)") << true;
        QTest::newRow("Escape") << false;
    }
    void whatsNewStoresOnlyOnContinue()
    {
        QFETCH(bool, continued);
        ControllerFixture f;
        SettingsState state(f.window.get(), hooksFor(f));
        SettingsView view(&state, f.context());
        if (!appinfo::whatsNewEntry(appinfo::currentShortVersion())) {
            // No notes for this build's version: the row cannot open an empty sheet.
            QVERIFY(!view.whatsNewRow()->isEnabled());
            QSKIP("this build's version has no release notes");
        }
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        view.whatsNewRow()->click();
        QVERIFY(view.whatsNewSheet());
        // Sent to the sheet and not to a button, so Return has to reach Continue as the sheet's
        // default action.
        QTest::keyClick(view.whatsNewSheet(), continued ? Qt::Key_Return : Qt::Key_Escape);
        drain();
        QVERIFY(!view.whatsNewSheet() || !view.whatsNewSheet()->isVisible());
        QSettings stored(f.defaults->fileName(), QSettings::IniFormat);
        // Each row starts with a fresh fixture, so after Escape the key must be missing
        // altogether, not present with an old value.
        QCOMPARE(stored.contains(KippetController::whatsNewLastSeenVersionKey), continued);
        if (continued)
            QCOMPARE(stored.value(KippetController::whatsNewLastSeenVersionKey).toString(),
                     appinfo::normalizedVersion(appinfo::currentShortVersion()));
    }

    void whatsNewSheet()
    {
        // An entry without items, to show that the sheet still opens and closes properly with only
        // a title and a summary.
        appinfo::WhatsNewEntry entry{QStringLiteral("1.0"), QStringLiteral("A summary."), {}};
        WhatsNewSheet empty(entry);
        QCOMPARE(empty.findChild<QLabel *>(QStringLiteral("whatsNewTitle"))->text(), QStringLiteral("What's New in 1.0"));
        QSignalSpy finished(&empty, &QDialog::finished);
        empty.open();
        QTest::keyClick(&empty, Qt::Key_Return);
        // Exactly one finished signal: Return must not be handled twice, once by the button and
        // once by the dialog.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));

        // Long items scroll; Continue stays below the scroll area.
        for (int i = 0; i < 12; ++i)
            entry.items.append({QStringLiteral("sparkles"), QStringLiteral("Item %1").arg(i),
                                QStringLiteral("A detail long enough to wrap over several lines of the sheet, so that "
                                               "its height is what its width needs and nothing is cut off.")});
        WhatsNewSheet full(entry);
        // The smallest size is the hardest case: if twelve wrapped items leave room for Continue
        // here, larger sheets have more to spare.
        full.resize(WhatsNewSheet::minimumSheetSize);
        full.setAttribute(Qt::WA_DontShowOnScreen);
        // Showing the sheet runs its layout. Before that, the scroll range and the positions
        // measured below would not be settled.
        full.show();
        QVERIFY(full.scrollArea()->verticalScrollBar()->maximum() > 0);
        QVERIFY(full.continueButton()->isVisible());
        // mapTo() puts both widgets in the sheet's coordinates so they can be compared. With a
        // scroll area at y 60 and 300 high, the bottom is 360, and the button's top must be 360 or
        // more.
        const int scrollBottom = full.scrollArea()->mapTo(&full, QPoint(0, full.scrollArea()->height())).y();
        QVERIFY(full.continueButton()->mapTo(&full, QPoint(0, 0)).y() >= scrollBottom);
        QVERIFY(full.continueButton()->mapTo(&full, QPoint(0, full.continueButton()->height())).y() <= full.height());
    }

    void pictures()
    {
        ControllerFixture f;
        SettingsHooks hooks = hooksFor(f);
        // A fixed identifier keeps the bundle line in the pictures the same for every build.
        hooks.bundleIdentifier = [] { return std::optional(QStringLiteral("com.wharfen.kippet")); };
        SettingsState state(f.window.get(), hooks);
        // The view is made inside a callback, so each picture gets a new one. The state is shared,
        // and the controller changes between the pictures decide what each shows.
        testsupport::renderMadeScreen([&] { return std::make_unique<SettingsView>(&state, f.context()); },
                                      QStringLiteral("settings"), QStringLiteral("settings-signed-out"), {500, 620});
        f.makeReady();
        f.sync().setLastSyncedAt(QDateTime(QDate(2026, 3, 2), QTime(9, 41)));
        // The unlisted hand-out brings up the saved-codes section, so the ready picture includes
        // it.
        f.sync().setHandoffs({unlistedHandoff()});
        testsupport::renderMadeScreen(
            [&] {
                auto view = std::make_unique<SettingsView>(&state, f.context());
                // Removes any explicit minimum height on the scrolled content, leaving its height
                // to the layout and the picture's size.
                view->findChild<QScrollArea *>()->widget()->setMinimumHeight(0);
                return view;
            },
            QStringLiteral("settings"), QStringLiteral("settings-ready"), {500, 1100});
        // A prepared hand-out blocks returning, as in returnPrompt(), so the prompt opened below
        // shows its blocked form.
        f.sync().setPreparedIDs({{QStringLiteral("p1:offer-1"), {QStringLiteral("c1")}}});
        f.sync().setErrorMessage(QStringLiteral("Wharfen could not be reached. Check your connection."));
        {
            SettingsView view(&state, f.context());
            view.resize(500, 620);
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.show();
            view.confirmReturn();
            QVERIFY(view.returnPrompt());
            // The prompt is rendered without a size of its own in the call, so it is fitted to its
            // text first.
            view.returnPrompt()->adjustSize();
            testsupport::renderScreen(view.returnPrompt(), QStringLiteral("settings"),
                                      QStringLiteral("settings-return-blocked"));
            testsupport::renderScreen(&view, QStringLiteral("settings"), QStringLiteral("settings-with-error"),
                                      {500, 620});
            view.returnPrompt()->reject();
        }
        // Without notes for 1.0 this picture is left out and the test still passes.
        if (const auto entry = appinfo::whatsNewEntry(QStringLiteral("1.0"))) {
            WhatsNewSheet sheet(*entry);
            testsupport::renderScreen(&sheet, QStringLiteral("settings"), QStringLiteral("whats-new"), {480, 560});
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include comes after it
// because the Q_OBJECT class is defined in this source file and its generated code needs the full
// definition.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
