// The deletion sheets over the fake service: the choices a fresh preview
// offers and what the destructive button deletes, a deletion previewed,
// confirmed and sent once with the previewed record, a preview that does
// not match refused, and clearing a whole app.

#include "kit/KippetButtons.h"
#include "tests/support/SheetKeys.h"
#include "tests/sync/DeletionService.h"
#include "views/offermgmt/AppClearSheet.h"
#include "views/offermgmt/AppClearState.h"
#include "views/offermgmt/DeleteCodesSheet.h"
#include "views/offermgmt/DeleteCodesState.h"

#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::deletiontest;
using kippet::offermgmt::AppClearState;
using kippet::offermgmt::DeleteCodesState;
using kippet::offermgmt::WharfenCodeDeletionMode;

// Drives the deletion sheets and their state objects against a fake service that holds a preview
// per offer and records the deletion requests it gets. A test seeds offers with showApp(), adjusts
// the stored preview, loads it into a sheet or state, makes a choice, and then compares both the
// state and the recorded calls. Loading has to come first, because the title, the selection and
// the enabled button all derive from the loaded preview. Each test function builds its own
// DeletionFixture, so no deletion or preview carries over from one to the next.
Q_DECLARE_METATYPE(kippet::offermgmt::WharfenCodeDeletionMode)

namespace {

// Joins app and offer with a colon, the form in which the fake service keys its previews. Tests
// use it to edit a stored preview before load() fetches it.
QString previewKey(const QString &offerID)
{
    return app + QLatin1Char(':') + offerID;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with its "_data" slot by
// name alone, so both must be renamed together.
class DeletionSheetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selectionFollowsThePreview_data();
    void selectionFollowsThePreview();
    void deletionIsPreviewedThenSentOnce();
    void mismatchingPreviewIsRefused();
    void queuedDeletionShowsAsWaiting();
    void sheetListsThousandsOfCodes();
    void clearingAnApp();
    void keysNeverDelete_data();
    void keysNeverDelete();
};

void DeletionSheetsTest::selectionFollowsThePreview_data()
{
    // Row values are matched to these columns by position, while QFETCH finds them by name and
    // type. Adding a column means extending every row below.
    QTest::addColumn<WharfenCodeDeletionMode>("mode");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<bool>("unusedList"); // the preview lists unused codes ("c1", "c3")
    QTest::addColumn<bool>("limited");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("picker");
    QTest::addColumn<bool>("toggle");
    const QStringList three{"c1", "c2", "c3"};
    using M = WharfenCodeDeletionMode;
    // The list names c1 and c3, so c2 drops out of the selection and the title counts 2.
    QTest::newRow("unused only") << M::unused << three << true << false << QStringList{"c1", "c3"}
                                 << "Clear 2 Codes" << true << true << true;
    // With no list of unused codes there is nothing to filter by: all three codes stay selected
    // even in the unused mode, and the picker is hidden.
    QTest::newRow("unused without a list") << M::unused << three << false << false << three << "Clear 3 Codes" << true
                                           << false << true;
    QTest::newRow("all codes") << M::all << three << true << false << three << "Clear 3 Codes" << true << true << true;
    QTest::newRow("one code") << M::all << QStringList{"c2"} << false << false << QStringList{"c2"} << "Clear 1 Code"
                              << true << false << true;
    // c2 is not among the unused ids, so the list is present but empty. That differs from having
    // no list: the picker still shows, the selection is empty and the button is disabled.
    QTest::newRow("nothing unused") << M::unused << QStringList{"c2"} << true << false << QStringList{}
                                    << "Clear 0 Codes" << false << true << true;
    // Deleting the offer ignores the unused list and selects all its codes.
    QTest::newRow("delete offer") << M::offer << three << true << false << three << "Delete Offer" << true << true
                                  << true;
    // An empty selection does not block this mode, since the offer itself can still be deleted.
    QTest::newRow("delete an offer without codes") << M::offer << QStringList{} << false << false << QStringList{}
                                                   << "Delete Offer" << true << false << true;
    // A limited preview does not cover the whole selection for deleting the offer, so the button
    // is disabled and the toggle hidden although three codes are selected.
    QTest::newRow("limited batch, delete offer") << M::offer << three << true << true << three << "Delete Offer"
                                                 << false << true << false;
}

void DeletionSheetsTest::selectionFollowsThePreview()
{
    QFETCH(WharfenCodeDeletionMode, mode);
    QFETCH(QStringList, codes);
    QFETCH(bool, unusedList);
    QFETCH(bool, limited);
    QFETCH(QStringList, selected);
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    QFETCH(bool, picker);
    QFETCH(bool, toggle);

    DeletionFixture f;
    f.showApp(app, {{offer, codes}});
    // A reference into the fake's own store: the edits below must come before load() to be part of
    // its answer.
    WharfenDeletionPreview &shown = f.service.offerPreviews[previewKey(offer)];
    if (unusedList) {
        QStringList unused;
        for (const QString &id : codes) {
            if (id == QLatin1String("c1") || id == QLatin1String("c3"))
                unused.append(id);
        }
        // Assigned even when the filter found nothing, so that the preview carries an empty list
        // instead of none.
        shown.unusedCodeIds = unused;
    }
    if (limited)
        shown.selectionLimited = true;
    DeleteCodesState s(*f.controller, app, offer, QStringLiteral("App app-1"), std::nullopt, mode);
    // Until a preview is loaded the offer's name is not known, so a general title stands in.
    QCOMPARE(s.title(), QStringLiteral("Delete Codes"));
    await(s.load());
    QCOMPARE(s.title(), QStringLiteral("Offer offer-1"));
    QCOMPARE(s.codesToDelete(), selected);
    QCOMPARE(s.deleteTitle(), button);
    QCOMPARE(s.canDelete(), enabled);
    QCOMPARE(s.showsPicker(), picker);
    QCOMPARE(s.showsRemoveOfferToggle(), toggle);

    if (limited) {
        // Review the batch instead: all its codes, used ones too, cleared.
        s.reviewClearCodesBatch();
        // Switching to the batch takes effect on the preview already loaded; no second load is
        // awaited here.
        QCOMPARE(s.deleteTitle(), QStringLiteral("Clear 3 Codes"));
        QVERIFY(s.canDelete());
        QVERIFY(!s.unusedOnly());
    }
    if (mode == WharfenCodeDeletionMode::offer && !codes.isEmpty()) {
        // While the offer goes, the picker keeps its choice but selects all.
        s.setUnusedOnly(true);
        // The limited row is left out because reviewing the batch has already moved it from
        // deleting the offer to clearing codes, where the unused choice may filter again.
        if (!limited)
            QCOMPARE(s.codesToDelete(), codes);
    }
}

void DeletionSheetsTest::deletionIsPreviewedThenSentOnce()
{
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2", "c3"}}});
    WharfenDeletionPreview &served = f.service.offerPreviews[previewKey(offer)];
    served.unusedCodeIds = QStringList{"c1", "c3"};
    served.heldHereCodeIds = QStringList{"c3"};
    served.heldElsewhere = 2;
    DeleteCodesState s(*f.controller, app, offer, QStringLiteral("App app-1"), std::nullopt,
                       WharfenCodeDeletionMode::unused);
    QSignalSpy dismissed(&s, &DeleteCodesState::dismissRequested);
    await(s.load());
    QCOMPARE(s.preview(), std::optional(served));
    // Counts only held codes that are also selected: the selection is c1 and c3, and c3 is held
    // here, which gives 1.
    QCOMPARE(s.heldHereSelectionCount(), qint64(1));
    QVERIFY(f.deletionCalls().isEmpty()); // nothing goes before the button

    // A choice made in the card is undone by the next load.
    s.setUnusedOnly(false);
    await(s.load());
    QVERIFY(s.unusedOnly());
    // One request per load. Changing the choice in between works on the loaded preview and asks
    // the service nothing.
    QCOMPARE(f.service.previews().count(), 2);

    // A copy, because deleting may change or drop the state's own preview before the revision is
    // compared below.
    const WharfenDeletionPreview previewed = *s.preview();
    QVERIFY(await(s.deleteSelection()));
    QCOMPARE(dismissed.count(), 1);
    const QList<FakeWharfenService::Call> sent = f.deletionCalls();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(stringList(sent[0].json["codeIds"]), (QStringList{"c1", "c3"}));
    // The previewed record goes back as it came: its revision with it.
    QCOMPARE(sent[0].json["expectedRevision"].toString(), previewed.revision);
    // The exact map shows two things at once: c1 and c3 went once each, and the used code c2 was
    // left alone.
    QCOMPARE(f.service.timesDeleted, (QMap<QString, int>{{"c1", 1}, {"c3", 1}}));
    QVERIFY(f.controller->pendingDeletions().isEmpty());
}

void DeletionSheetsTest::mismatchingPreviewIsRefused()
{
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2"}}});
    DeleteCodesState s(*f.controller, app, offer, QStringLiteral("App app-1"), std::nullopt,
                       WharfenCodeDeletionMode::all);
    await(s.load());
    // Makes sure there is an accepted preview first; otherwise its removal after the mismatch
    // would prove nothing.
    QVERIFY(s.preview());

    // The service answers with another offer's preview: nothing to act on,
    // and the older preview goes too.
    f.service.previews().answer(FakeWharfenService::json(
        QJsonObject{{"preview", json::encode(preview(app, QStringLiteral("offer-2"), {"c1", "c2"}))}}));
    // The answer has the same app and code ids as the seeded offer, so the differing offer id is
    // enough to have it refused.
    await(s.load());
    QCOMPARE(s.preview(), std::nullopt);
    QCOMPARE(s.title(), QStringLiteral("Delete Codes"));
    QVERIFY(s.codesToDelete().isEmpty());
    QVERIFY(!s.canDelete());
    QVERIFY(s.errorMessage());
    // The refusal holds in the state itself, not just through a disabled button.
    QVERIFY(!await(s.deleteSelection()));
    QVERIFY(f.deletionCalls().isEmpty());
}

void DeletionSheetsTest::queuedDeletionShowsAsWaiting()
{
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2"}}});
    DeleteCodesState s(*f.controller, app, offer, QStringLiteral("App app-1"), std::nullopt,
                       WharfenCodeDeletionMode::all);
    QSignalSpy dismissed(&s, &DeleteCodesState::dismissRequested);
    await(s.load());
    QCOMPARE(s.reloadTitle(), QStringLiteral("Reload Current Selection"));
    f.service.reach = Reach::offline;
    // False here means not finished, not lost: the deletion stays queued, as the pending check
    // below shows.
    QVERIFY(!await(s.deleteSelection()));
    QCOMPARE(dismissed.count(), 0); // stays open with the same preview
    QVERIFY(s.preview());
    QVERIFY(s.hasPendingDeletions());
    QCOMPARE(s.reloadTitle(), QStringLiteral("Retry Pending Deletion"));

    // Reloading sends the queued deletion first.
    f.service.reach = Reach::answers;
    await(s.load());
    QVERIFY(!s.hasPendingDeletions());
    // A count of 1 shows that the queued deletion arrived and was not sent a second time by the
    // reload.
    QCOMPARE(f.service.timesDeleted.value("c1"), 1);
}

void DeletionSheetsTest::sheetListsThousandsOfCodes()
{
    DeletionFixture f;
    QStringList many;
    for (int i = 0; i < 1000; ++i)
        many.append(QStringLiteral("code-%1").arg(i));
    f.showApp(app, {{offer, many}});
    offermgmt::DeleteCodesSheet sheet(*f.controller, app, offer, QStringLiteral("App app-1"), std::nullopt,
                                      WharfenCodeDeletionMode::all);
    sheet.show();
    // Showing the sheet starts the load by itself and gives nothing to await, so the test polls
    // for the preview.
    QTRY_VERIFY(sheet.state()->preview());
    QCOMPARE(sheet.codeList()->model()->rowCount(), 1000);
    QCOMPARE(sheet.codeModel()->ids().last(), QStringLiteral("code-999"));
    QCOMPARE(sheet.deleteButton()->text(), QStringLiteral("Clear 1000 Codes"));
    QVERIFY(sheet.deleteButton()->isEnabled());
}

void DeletionSheetsTest::clearingAnApp()
{
    DeletionFixture f;
    f.showApp(app, {{"o1", {"a1", "a2"}}, {"o2", {"b1"}}});
    f.service.offerPreviews[previewKey("o1")].unusedCodeIds = QStringList{"a2"};
    f.service.offerPreviews[previewKey("o2")].heldElsewhere = 4;
    AppClearState s(*f.controller, f.controller->products().first());
    QSignalSpy dismissed(&s, &AppClearState::dismissRequested);
    QVERIFY(!s.canClear());
    await(s.load());
    QCOMPARE(s.previews()->size(), 2);
    QCOMPARE(s.totalSelectionCount(), qint64(3));
    QCOMPARE(s.clearTitle(), QStringLiteral("Clear 3 Codes"));
    // Index 1 is "o2", so this also relies on the previews keeping the order of the offers.
    QCOMPARE(AppClearState::heldElsewhereCaption(s.previews()->at(1)),
             QStringLiteral("4 held on other devices. Selected held codes will also be cleared when those devices sync."));
    // Unused only: "o1" lists one unused code, "o2" no list (all counted).
    s.setUnusedOnly(true);
    QCOMPARE(s.selectionCount(s.previews()->at(0)), qint64(1));
    QCOMPARE(s.totalSelectionCount(), qint64(2));
    // Back to all codes before clearing, so that the three deletions checked below include the
    // used a1.
    s.setUnusedOnly(false);
    QVERIFY(s.canClear());

    QVERIFY(await(s.clearSelection()));
    QCOMPARE(dismissed.count(), 1);
    // One request per offer, two in all, covering the three codes a1, a2 and b1.
    QCOMPARE(f.deletionCalls().size(), 2);
    QCOMPARE(f.service.timesDeleted.size(), 3);
}

void DeletionSheetsTest::keysNeverDelete_data()
{
    QTest::addColumn<bool>("wholeApp");
    QTest::newRow("Clear Codes") << false;
    QTest::newRow("Clear All App Codes") << true;
}

// Once the preview shows, Return with the focus on any control but the
// destructive button, Escape and the window's close send no deletion.
void DeletionSheetsTest::keysNeverDelete()
{
    QFETCH(bool, wholeApp);
    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2", "c3"}}, {"o2", {"b1"}}});
    // Opens a fresh sheet and waits until it is active and its preview is in. QVERIFY returns
    // without a value and so cannot be used here; failure is reported as null for the caller to
    // check.
    const auto open = [&]() -> std::unique_ptr<kit::KippetSheet> {
        std::unique_ptr<kit::KippetSheet> sheet;
        if (wholeApp)
            sheet = std::make_unique<offermgmt::AppClearSheet>(*f.controller, f.controller->products().first());
        else
            sheet = std::make_unique<offermgmt::DeleteCodesSheet>(*f.controller, app, offer, QStringLiteral("App app-1"),
                                                                  std::nullopt, WharfenCodeDeletionMode::all);
        sheet->show();
        if (!QTest::qWaitForWindowActive(sheet.get()))
            return nullptr;
        // Starts from the first action button and moves on to the destructive one. If none is
        // destructive, the wait below times out instead of accepting the wrong button.
        auto *clear = sheet->findChild<kit::KippetActionButton *>();
        for (auto *button : sheet->findChildren<kit::KippetActionButton *>())
            if (button->isDestructive())
                clear = button;
        // The preview is in: the destructive button is ready.
        if (!QTest::qWaitFor([&] { return clear->isDestructive() && clear->isEnabled() && !f.controller->isWorking(); }))
            return nullptr;
        return sheet;
    };
    const auto settle = [&] {
        // Gives work started by the key press time to begin; polling at once could see an idle
        // controller and pass too early.
        QTest::qWait(20);
        return QTest::qWaitFor([&] { return !f.controller->isWorking(); });
    };

    std::unique_ptr<kit::KippetSheet> first = open();
    QVERIFY(first);
    const qsizetype count = testsupport::focusableControls(first.get()).size();
    QVERIFY(count >= 3); // Close or Cancel, the picker, the destructive button
    // This sheet was needed only for the count. It goes before the next one opens and has to
    // become the active window.
    first.reset();
    int destructive = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // A new sheet for each control, because Return may close or change the one it was pressed
        // in. Finding control i again relies on the same order in every sheet.
        std::unique_ptr<kit::KippetSheet> sheet = open();
        QVERIFY(sheet);
        QWidget *control = testsupport::focusableControls(sheet.get()).value(i);
        QVERIFY(control);
        // The cast gives null for controls that are not buttons, such as the picker, so
        // isIrreversible() must accept null.
        if (kit::KippetSheet::isIrreversible(qobject_cast<QAbstractButton *>(control))) {
            ++destructive;
            continue;
        }
        // In a QDialog, Return in another control can press the default button, so none may be set
        // here.
        QCOMPARE(sheet->defaultButton(), nullptr);
        const QString what = testsupport::controlName(control); // the press may replace it
        testsupport::pressIn(control, Qt::Key_Return);
        QVERIFY(settle());
        QVERIFY2(f.deletionCalls().isEmpty(), qPrintable(what));
    }
    // Exactly one control was skipped, so with at least three controls two or more really received
    // the key.
    QCOMPARE(destructive, 1);

    for (const bool escape : {true, false}) {
        std::unique_ptr<kit::KippetSheet> sheet = open();
        QVERIFY(sheet);
        QSignalSpy finished(sheet.get(), &QDialog::finished);
        // Escape is sent to the picker to show that the key still reaches the dialog from a
        // focused child.
        if (escape)
            testsupport::pressIn(sheet->findChild<QComboBox *>(), Qt::Key_Escape);
        else
            QVERIFY(sheet->close());
        QCOMPARE(finished.count(), 1);
        QVERIFY(settle());
        QVERIFY(f.deletionCalls().isEmpty());
    }
    // The fixture is shared by all sheets opened for this row, so this covers every key press and
    // close above.
    QVERIFY(f.service.timesDeleted.isEmpty());
}

QTEST_MAIN(DeletionSheetsTest)
#include "tst_deletionsheets.moc"
