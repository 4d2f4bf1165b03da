/*
 * Tests the state behind the sidebar's app list: which apps it lists, how it follows the window's
 * selection, and what its menu commands do. The filter and search rules are checked as plain
 * functions, while the other tests drive an AppListState over real controllers and look at rows,
 * selection and messages afterwards. The window holds the selection and the state reacts to it, so
 * many tests change one and read the other. Asynchronous steps are controlled by a Gate, by the
 * fixture's settle or by short event-loop waits, and the checks that follow depend on those waits.
 */
#include "tests/sync/HandoutFlow.h"
#include "tests/views/sidebar/SidebarFixture.h"
#include "views/sidebar/AppListState.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorosignal.h>

using namespace kippet;
using namespace kippet::sidebar;
using namespace kippet::sidebartest;

namespace {

// Keeps the order of the rows, so comparing with a literal list checks sorting as well as
// membership.
QStringList namesOf(const QList<WharfenPromoProduct> &rows)
{
    QStringList names;
    for (const WharfenPromoProduct &row : rows)
        names.append(row.name);
    return names;
}

// A wait that the test ends.
class Gate : public QObject {
    Q_OBJECT
public:
    // The signal is not remembered: a coroutine has to be waiting on it already, or the release is
    // lost and the coroutine stays suspended.
    void release() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Reduces a menu to its commands in order, so a test can compare its whole shape without spelling
// out titles and symbols.
QList<SidebarMenuEntry::Command> commandsOf(const QList<SidebarMenuEntry> &entries)
{
    QList<SidebarMenuEntry::Command> commands;
    for (const SidebarMenuEntry &entry : entries)
        commands.append(entry.command);
    return commands;
}

} // namespace

// Both types are used as test data columns, which need them known to the meta-type system.
Q_DECLARE_METATYPE(kippet::KippetAppFilters)
Q_DECLARE_METATYPE(std::optional<bool>)

class TestAppListState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filterTest_data()
    {
        QTest::addColumn<std::optional<bool>>("starred");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QList<qint64>>("offerTotals");
        QTest::addColumn<KippetAppFilters>("filters");
        QTest::addColumn<bool>("override");
        QTest::addColumn<bool>("admitted");

        using S = KippetStarFilter;
        using P = KippetPromoFilter;
        // A star that was never set counts as not starred: it passes the notStarred filter and
        // fails the starred one.
        const std::optional<bool> absent;
        // One emptied offer and one with 3 codes. A single offer with codes is enough for the app
        // to count as having codes.
        const QList<qint64> some{0, 3};
        QTest::newRow("defaults") << absent << false << some << KippetAppFilters{} << false << true;
        QTest::newRow("absent star under not starred") << absent << false << some
                                                        << KippetAppFilters{S::notStarred} << false << true;
        QTest::newRow("absent star under starred") << absent << false << some << KippetAppFilters{S::starred} << false
                                                    << false;
        QTest::newRow("starred under starred") << std::optional(true) << false << some << KippetAppFilters{S::starred}
                                               << false << true;
        QTest::newRow("starred under not starred")
            << std::optional(true) << false << some << KippetAppFilters{S::notStarred} << false << false;
        QTest::newRow("with codes, no offers") << absent << false << QList<qint64>{}
                                               << KippetAppFilters{S::all, P::withCodes} << false << false;
        // Offers alone do not count: totals of 0 and 0 are treated like having no offers.
        QTest::newRow("with codes, all emptied") << absent << false << QList<qint64>{0, 0}
                                                 << KippetAppFilters{S::all, P::withCodes} << false << false;
        QTest::newRow("without codes, no offers") << absent << false << QList<qint64>{}
                                                  << KippetAppFilters{S::all, P::withoutCodes} << false << true;
        QTest::newRow("without codes, some codes") << absent << false << some
                                                   << KippetAppFilters{S::all, P::withoutCodes} << false << false;
        QTest::newRow("hidden") << absent << true << some << KippetAppFilters{} << false << false;
        // The override lifts only the hidden rule. The next two rows show that a selected hidden
        // app still has to pass the star and promo filters.
        QTest::newRow("hidden, selected") << absent << true << some << KippetAppFilters{} << true << true;
        QTest::newRow("hidden, selected, fails the star filter")
            << absent << true << some << KippetAppFilters{S::starred} << true << false;
        QTest::newRow("hidden, selected, fails the promo filter")
            << absent << true << some << KippetAppFilters{S::all, P::withoutCodes} << true << false;
    }
    void filterTest()
    {
        QFETCH(std::optional<bool>, starred);
        QFETCH(bool, hidden);
        QFETCH(QList<qint64>, offerTotals);
        QFETCH(KippetAppFilters, filters);
        QFETCH(bool, override);
        QFETCH(bool, admitted);

        WharfenPromoProduct row = namedApp(QStringLiteral("p1"), QStringLiteral("One"));
        row.isStarred = starred;
        row.isHiddenInKippet = hidden;
        for (qint64 total : offerTotals) {
            WharfenPromoPool offer;
            // The size before appending serves as the id, so the offers become "0", "1" and so on
            // and stay distinct.
            offer.id = QString::number(row.offers.size());
            offer.summary.total = total;
            row.offers.append(offer);
        }
        // Calls the rule directly, without a controller, so the override is passed in here instead
        // of coming from a selection.
        QCOMPARE(matchesFilters(row, filters, override, QDateTime::currentDateTimeUtc()), admitted);
    }

    void searchMatchesAppsAndShownOffers()
    {
        SidebarFixture f;
        WharfenPromoProduct withPlaceholder = namedApp(QStringLiteral("p3"), QStringLiteral("Coral Notes"));
        withPlaceholder.offers = {placeholderOffer()};
        f.makeReady({namedApp(QStringLiteral("p1"), QStringLiteral("Tidepool"), {QStringLiteral("Winter Sale")}),
                     namedApp(QStringLiteral("p2"), QStringLiteral("Beacon"), {QStringLiteral("Launch")}),
                     withPlaceholder});
        auto state = f.makeState();
        // Rows are sorted by name: the apps were supplied as Tidepool, Beacon, Coral Notes.
        QCOMPARE(namesOf(state->rows()), QStringList({"Beacon", "Coral Notes", "Tidepool"}));

        // Upper case finds the mixed-case name, so letter case is ignored.
        state->setSearch(QStringLiteral("TIDE"));
        QCOMPARE(namesOf(state->rows()), QStringList({"Tidepool"}));
        // Only an offer's name matches.
        state->setSearch(QStringLiteral("winter s"));
        QCOMPARE(namesOf(state->rows()), QStringList({"Tidepool"}));
        // Only the hidden stand-in offer's name matches.
        state->setSearch(QStringLiteral("Promo Code"));
        QVERIFY(state->rows().isEmpty());
        QCOMPARE(state->emptyState()->title, AppListState::noMatchTitle);
        // Used as typed: a trailing space is part of the text.
        state->setSearch(QStringLiteral("Beacon "));
        QVERIFY(state->rows().isEmpty());
    }

    void searchFoldsByTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("matches");

        // An e-acute can be one character, U+00E9, or an e followed by the combining accent
        // U+0301. Both spellings have to match each other, in either direction.
        QTest::newRow("precomposed name, decomposed search") << "en_US" << "Caf\u00e9 Quest" << "cafe\u0301" << true;
        QTest::newRow("decomposed name, precomposed search") << "en_US" << "Cafe\u0301 Quest" << "CAF\u00c9" << true;
        // Folding removes case but not accents, so a plain e does not find an accented one.
        QTest::newRow("the accent still counts") << "en_US" << "Caf\u00e9 Quest" << "cafe q" << false;
        QTest::newRow("Turkish dotted capital I") << "tr_TR" << "\u0130stanbul Guide" << "istanbul" << true;
        QTest::newRow("Turkish dotless capital I") << "tr_TR" << "ISPARTA" << "\u0131sparta" << true;
        QTest::newRow("dotless i is its own letter in English") << "en_US" << "ISPARTA" << "\u0131sparta" << false;
    }
    void searchFoldsByTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QFETCH(QString, search);
        QFETCH(bool, matches);
        // A default-constructed QLocale takes the current default, which makes this a copy to
        // restore from.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const bool matched = matchesSearch(namedApp(QStringLiteral("p1"), name), search, {});
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave later tests running under the wrong locale.
        QLocale::setDefault(before);
        QCOMPARE(matched, matches);
    }

    void hiddenSelectedAppIsListedButStillFiltered()
    {
        SidebarFixture f;
        WharfenPromoProduct hidden = namedApp(QStringLiteral("p2"), QStringLiteral("Beacon"), {QStringLiteral("A")});
        hidden.isHiddenInKippet = true;
        f.makeReady({namedApp(QStringLiteral("p1"), QStringLiteral("Tidepool"), {QStringLiteral("B")}), hidden});
        auto state = f.makeState();
        QCOMPARE(namesOf(state->rows()), QStringList({"Tidepool"}));
        // The row carries a definite false here, not an absent value, so code reading rows gets a
        // plain answer.
        QCOMPARE(state->rows().first().isHiddenInKippet, std::optional(false));

        f.window->setSelectedProductID(QStringLiteral("p2"));
        // Selecting the hidden app brings it into the list, in its sorted place ahead of Tidepool.
        QCOMPARE(namesOf(state->rows()), QStringList({"Beacon", "Tidepool"}));
        QCOMPARE(state->rows().first().isHiddenInKippet, std::optional(true));
        // The listing is an exception for the selected app; the stored filter does not change, so
        // other hidden apps would stay out.
        QVERIFY(!state->filters()->filters().showHiddenApps);
        // The user's own search drops it, and with it the selection.
        state->setSearch(QStringLiteral("Tide"));
        QCOMPARE(namesOf(state->rows()), QStringList({"Tidepool"}));
        QCOMPARE(f.window->selectedProductID(), std::nullopt);
    }

    // Covers a selection made outside the list: when the filters would hide the app, they are
    // widened until it shows. When the app is not in the live list at all, the selection is
    // dropped instead.
    void revealSelection()
    {
        SidebarFixture f;
        WharfenPromoProduct hidden = namedApp(QStringLiteral("p2"), QStringLiteral("Beacon"), {QStringLiteral("A")});
        hidden.isHiddenInKippet = true;
        f.makeReady({namedApp(QStringLiteral("p1"), QStringLiteral("Tidepool"), {QStringLiteral("B")}), hidden,
                     namedApp(QStringLiteral("p3"), QStringLiteral("Coral"), {QStringLiteral("C")}),
                     namedApp(QStringLiteral("p4"), QStringLiteral("Tidal")),
                     namedApp(QStringLiteral("p5"), QStringLiteral("Zebra"))});
        auto state = f.makeState();
        state->setSearch(QStringLiteral("Tid"));
        state->filters()->setStars(KippetStarFilter::notStarred);
        state->filters()->setPromos(KippetPromoFilter::withoutCodes);
        // "Tid" matches Tidepool and Tidal. Tidepool has an offer with 10 codes, so withoutCodes
        // removes it, and Tidal, which has no offers, remains.
        QCOMPARE(namesOf(state->rows()), QStringList({"Tidal"}));

        // Another screen selects the hidden app the list leaves out.
        f.window->setSelectedProductID(QStringLiteral("p2"));
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p2")));
        QCOMPARE(state->search(), QString());
        // Search, star filter and promo filter are all reset and hidden apps are switched on,
        // since each of them could have kept Beacon out of the list.
        QCOMPARE(state->filters()->filters(), (KippetAppFilters{KippetStarFilter::all, KippetPromoFilter::all, true}));
        QVERIFY(state->rowIDs().contains(QStringLiteral("p2")));

        // A shown app is just selected; nothing widens.
        state->filters()->setStars(KippetStarFilter::notStarred);
        f.window->setSelectedProductID(QStringLiteral("p3"));
        QCOMPARE(state->filters()->filters().stars, KippetStarFilter::notStarred);

        // An app the live list does not hold is not selected.
        f.window->setSelectedProductID(QStringLiteral("gone"));
        QCOMPARE(f.window->selectedProductID(), std::nullopt);

        // The app leaves the live list: the selection goes with it.
        f.window->setSelectedProductID(QStringLiteral("p3"));
        // The list shrinks to its first app, which is not p3, so the selected app no longer
        // exists.
        f.controller->setProducts({f.controller->products().first()});
        QCOMPARE(f.window->selectedProductID(), std::nullopt);
    }

    void stagedImportCount()
    {
        SidebarFixture f;
        f.makeReady({namedApp(QStringLiteral("p1"), QStringLiteral("One"))});
        const auto me = f.session().identity;
        auto state = f.makeState();
        // Attached before the first import, so it sees each change of the count.
        QSignalSpy counted(state.get(), &AppListState::stagedImportCountChanged);
        QCOMPARE(state->stagedImportCount(), 0);

        const QDateTime at = f.clock->now();
        f.stage(QStringLiteral("a.csv"), me.workspaceID, me.memberID, at);
        // Read without any refresh call: the state follows saves in the library by itself.
        QCOMPARE(state->stagedImportCount(), 1);
        QCOMPARE(stagedImportsTitle(state->stagedImportCount()), QStringLiteral("Finish 1 CSV import"));
        f.stage(QStringLiteral("b.csv"), me.workspaceID, me.memberID, at);
        // Another member of the workspace, and the same member elsewhere.
        f.stage(QStringLiteral("c.csv"), me.workspaceID, QStringLiteral("someone-else"), at);
        f.stage(QStringLiteral("d.csv"), QStringLiteral("other-workspace"), me.memberID, at);
        QCOMPARE(state->stagedImportCount(), 2);
        QCOMPARE(stagedImportsTitle(state->stagedImportCount()), QStringLiteral("Finish 2 CSV imports"));
        // Four imports were saved but only two signals arrived, because the ones for another
        // member or workspace left the count at its old value.
        QCOMPARE(counted.size(), 2);

        // Nothing is imported here. The same library is counted for the new account, where only
        // d.csv matches both workspace and member.
        f.signInAs(QStringLiteral("other-workspace"), me.memberID);
        QCOMPARE(state->stagedImportCount(), 1);
        f.controller->setSession(std::nullopt);
        QCOMPARE(state->stagedImportCount(), 0);
        QCOMPARE(state->accountScope(), QStringLiteral("::"));
    }

    void hideAndRestore_data()
    {
        // One row is one attempt to hide or unhide p1. The recorded column is the answer that the
        // replaced setHidden gives, and meanwhile names what happens between the request and that
        // answer.
        QTest::addColumn<bool>("selectApp");
        QTest::addColumn<bool>("hiddenBefore");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("selectedDuringWait");
        QTest::addColumn<QString>("selectedAfter");

        QTest::newRow("hide the selected app") << true << false << true << "" << "" << "";
        // The selection is cleared as soon as hiding starts, without waiting for the answer, and a
        // refusal puts p1 back.
        QTest::newRow("hide the selected app, refused") << true << false << false << "" << "" << "p1";
        // A newer choice wins: p1 is not put back over p2.
        QTest::newRow("refused, another app selected meanwhile")
            << true << false << false << "select p2" << "" << "p2";
        // The remembered selection belongs to the old account, so a refusal that arrives after the
        // switch restores nothing.
        QTest::newRow("refused, account changed meanwhile")
            << true << false << false << "switch account" << "" << "";
        // p2 is selected while p1 is being hidden, so the selection is left alone throughout, even
        // though the request is refused.
        QTest::newRow("hide another app") << false << false << false << "" << "p2" << "p2";
        // Unhiding does not clear the selection in the first place, so there is nothing to put
        // back.
        QTest::newRow("unhide the selected app, refused") << true << true << false << "" << "p1" << "p1";
    }
    void hideAndRestore()
    {
        QFETCH(bool, selectApp);
        QFETCH(bool, hiddenBefore);
        QFETCH(bool, recorded);
        QFETCH(QString, meanwhile);
        QFETCH(QString, selectedDuringWait);
        QFETCH(QString, selectedAfter);

        SidebarFixture f;
        WharfenPromoProduct app = namedApp(QStringLiteral("p1"), QStringLiteral("One"), {QStringLiteral("A")});
        app.isHiddenInKippet = hiddenBefore;
        f.makeReady({app, namedApp(QStringLiteral("p2"), QStringLiteral("Two"), {QStringLiteral("B")})});
        Gate gate;
        QList<std::pair<QString, bool>> wishes;
        AppListEnvironment environment = f.environment();
        // Notes the wish at once, then suspends until the gate opens, which gives the test a
        // window between request and answer. The answer is read from the lambda's capture after
        // resuming, so the stored function has to outlive the wait.
        environment.setHidden = [&gate, &wishes, recorded](QString productID, bool hidden) -> QCoro::Task<bool> {
            wishes.append({productID, hidden});
            co_await qCoro(&gate, &Gate::opened);
            co_return recorded;
        };
        // Built directly instead of through makeState, which would use the fixture's own
        // environment without the gated function.
        AppListState state(f.window.get(), environment);
        f.window->setSelectedProductID(selectApp ? QStringLiteral("p1") : QStringLiteral("p2"));

        // Found by id, not by a fixed position. In the unhide case p1 is hidden, yet it is listed
        // because it is selected.
        const auto row = state.rows().first().id == "p1" ? state.rows().first() : state.rows().last();
        QCOMPARE(row.id, QStringLiteral("p1"));
        state.toggleHidden(row);
        // The request carries the new value and not the old one: an app that was visible is sent
        // with true.
        QCOMPARE(wishes, (QList<std::pair<QString, bool>>{{QStringLiteral("p1"), !hiddenBefore}}));
        // value_or lets one string column describe both a selected app and no selection.
        QCOMPARE(f.window->selectedProductID().value_or(QString()), selectedDuringWait);

        if (meanwhile == "select p2")
            f.window->setSelectedProductID(QStringLiteral("p2"));
        if (meanwhile == "switch account")
            f.signInAs(QStringLiteral("other-workspace"), f.session().identity.memberID);
        // Has to come after the changes above, so that the answer meets the new selection or
        // account.
        gate.release();
        // The resumed coroutine needs a turn of the event loop before its effect on the selection
        // can be checked.
        QTest::qWait(1);
        QCOMPARE(f.window->selectedProductID().value_or(QString()), selectedAfter);
    }

    // Runs the same command through the real coordinator and the fake service: first a change that
    // is accepted, then one that cannot be saved locally.
    void hideWithTheCoordinator()
    {
        SidebarFixture f;
        f.makeReady({namedApp(QStringLiteral("p1"), QStringLiteral("One"), {QStringLiteral("A")}),
                     namedApp(QStringLiteral("p2"), QStringLiteral("Two"), {QStringLiteral("B")})});
        auto state = f.makeState();
        f.window->setSelectedProductID(QStringLiteral("p1"));
        state->toggleHidden(state->rows().first());
        // Checked before settle, so this shows the selection being cleared while the change is
        // still under way.
        QCOMPARE(f.window->selectedProductID(), std::nullopt);
        f.settle();
        QVERIFY(f.coordinator()->isHidden(f.controller->products().first()));
        QCOMPARE(state->rowIDs(), QStringList({"p2"}));
        // One toggle led to exactly one request, with no repeat during the wait.
        QCOMPARE(f.visibilitySends, 1);
        QCOMPARE(state->menuFor(f.controller->products().first()).first().title, QStringLiteral("Unhide App"));

        // The coordinator cannot save the next wish: the selection comes back.
        const QString preferences = coordinator::preferencesPath(f.session(), f.store);
        // The preferences file is replaced by a folder at the same path, so the next attempt to
        // write the file fails. A successful remove also proves that the first wish was saved
        // there.
        QVERIFY(QFile::remove(preferences));
        QVERIFY(QDir().mkpath(preferences));
        f.window->setSelectedProductID(QStringLiteral("p2"));
        // p2 is the only row left, so the first row is the app just selected.
        state->toggleHidden(state->rows().first());
        f.settle();
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p2")));
        // The failure is reported to the user, and p2 stays in the list because its wish was never
        // kept.
        QVERIFY(state->availabilityMessage().has_value());
        QCOMPARE(state->rowIDs(), QStringList({"p2"}));
    }

    void clearItem_data()
    {
        QTest::addColumn<QList<qint64>>("offerTotals");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");

        // The item depends on codes, not on offers: no offers and two empty offers both leave it
        // out, while totals of 0 and 1 show it.
        QTest::newRow("no offers") << QList<qint64>{} << false << false << false;
        QTest::newRow("offers without codes") << QList<qint64>{0, 0} << false << false << false;
        QTest::newRow("one offer with codes") << QList<qint64>{0, 1} << false << true << true;
        // Work in progress disables the item but keeps it in the menu.
        QTest::newRow("while working") << QList<qint64>{4} << true << true << false;
    }
    void clearItem()
    {
        QFETCH(QList<qint64>, offerTotals);
        QFETCH(bool, working);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);

        SidebarFixture f;
        WharfenPromoProduct app = namedApp(QStringLiteral("p1"), QStringLiteral("One"));
        for (qint64 total : offerTotals) {
            // Borrows a complete offer from namedApp, then changes its id and total. The new ids
            // o0, o1 and so on are needed because each borrowed offer arrives with the same one.
            WharfenPromoPool offer = namedApp(QStringLiteral("x"), QString(), {QStringLiteral("Offer")}).offers.first();
            offer.id = QStringLiteral("o") + QString::number(app.offers.size());
            offer.summary.total = total;
            app.offers.append(offer);
        }
        f.makeReady({app});
        f.controller->setIsWorking(working);
        auto state = f.makeState();
        const auto entries = state->menuFor(app);
        const auto clear = std::find_if(entries.begin(), entries.end(), [](const SidebarMenuEntry &entry) {
            return entry.command == SidebarMenuEntry::Command::clearAppCodes;
        });
        QCOMPARE(clear != entries.end(), shown);
        // When the item is missing, the iterator is the end of the list and must not be
        // dereferenced.
        if (shown) {
            QCOMPARE(clear->enabled, enabled);
            QVERIFY(clear->destructive);
            QCOMPARE(clear->title, QStringLiteral("Clear All App Codes\u2026"));
        }
        if (shown && enabled) {
            // Chosen from a menu that stayed open while a sync started: the
            // item is checked again and does nothing; once idle it runs.
            f.controller->setIsWorking(true);
            state->run(*clear, app);
            QCOMPARE(state->clearingProduct(), std::nullopt);
            f.controller->setIsWorking(false);
            state->run(*clear, app);
            QVERIFY(state->clearingProduct());
        }
        // The "while working" row still has the flag on at this point; clearing it leaves the
        // controller idle before the fixture is torn down.
        f.controller->setIsWorking(false);
    }

    void menuOfAnAppWithOnlyThePlaceholder()
    {
        using C = SidebarMenuEntry::Command;
        SidebarFixture f;
        WharfenPromoProduct app = namedApp(QStringLiteral("p1"), QStringLiteral("One"));
        app.offers = {placeholderOffer()};
        WharfenPromoProduct two = namedApp(QStringLiteral("p2"), QStringLiteral("Two"), {"First", "Second"});
        f.makeReady({app, two});
        auto state = f.makeState();
        QCOMPARE(commandsOf(state->menuFor(app)),
                 (QList<C>{C::toggleHidden, C::checkPurchases, C::divider, C::importCodes, C::syncNow}));
        const auto entries = state->menuFor(two);
        QCOMPARE(commandsOf(entries), (QList<C>{C::toggleHidden, C::checkPurchases, C::divider, C::importCodes,
                                                C::syncNow, C::clearAppCodes, C::divider, C::offer, C::offer}));
        // Entries 0 to 6 are the app commands and the two dividers, so index 7 is the first offer.
        QCOMPARE(entries.at(7).title, QStringLiteral("First"));
        QCOMPARE(entries.first().title, QStringLiteral("Hide App"));
        QCOMPARE(entries.first().symbol, QStringLiteral("eye.slash"));

        // The same offer action picked twice opens the sheet twice.
        QSignalSpy requested(state.get(), &AppListState::offerActionChanged);
        state->selectOfferAction(two, two.offers.first(), WharfenOfferAction::edit);
        const QUuid first = state->offerAction()->id;
        state->selectOfferAction(two, two.offers.first(), WharfenOfferAction::edit);
        QCOMPARE(requested.size(), 2);
        // A fresh id for each request is what makes two otherwise equal actions differ, so the
        // second one also counts as a change.
        QVERIFY(state->offerAction()->id != first);
        QVERIFY(state->offerAction()->request.id != QUuid());
    }

    void importCodesForApp()
    {
        SidebarFixture f;
        auto state = f.makeState();
        // The app is valid but was never given to the controller, and makeReady has not run, so
        // the refusal comes from the controller not being ready.
        const WharfenPromoProduct app = namedApp(QStringLiteral("p1"), QStringLiteral("One"));
        // Not ready: the import alert says why.
        state->importCodesForApp(app);
        QCOMPARE(f.window->importError(), std::optional(KippetController::notReadyMessage));
        QVERIFY(!f.window->isImporterPresented());

        // Removes the first error, so the final check proves that the second attempt added none.
        f.window->setImportError(std::nullopt);
        f.makeReady({app});
        // Leaves over a target from another kind of import, which this command has to clear so
        // that the file is not taken for that one.
        f.window->setAppDownloadImportProductID(QStringLiteral("p1"));
        state->importCodesForApp(app);
        QCOMPARE(f.window->selectedProductID(), std::optional(QStringLiteral("p1")));
        QCOMPARE(f.window->appDownloadImportProductID(), std::nullopt);
        QVERIFY(f.window->isImporterPresented());
        QCOMPARE(f.window->importError(), std::nullopt);
    }

    void emptyStates()
    {
        SidebarFixture f;
        f.makeReady({});
        auto state = f.makeState();
        QCOMPARE(state->emptyState(),
                 (SidebarEmptyState{AppListState::noAppsTitle, QStringLiteral("app.dashed"),
                                    AppListState::noAppsDescription, false, false}));
        state->filters()->setStars(KippetStarFilter::starred);
        // Even with no apps at all, an active filter makes the empty state offer to clear it.
        QVERIFY(state->emptyState()->clearFilters);

        WharfenPromoProduct hidden = namedApp(QStringLiteral("p1"), QStringLiteral("One"));
        hidden.isHiddenInKippet = true;
        f.makeReady({hidden});
        // The star filter from the previous step would still be on and would be a second reason
        // for the empty list; now only the hidden app explains it.
        state->filters()->clear();
        QCOMPARE(state->emptyState(),
                 (SidebarEmptyState{AppListState::noMatchTitle, QStringLiteral("line.3.horizontal.decrease.circle"),
                                    AppListState::noMatchDescription, true, false}));
        // Taking up what the empty state offers lists the hidden app, so there is no empty state
        // any more.
        state->showHiddenApps();
        QCOMPARE(state->emptyState(), std::nullopt);
    }

    void redeem_data()
    {
        // The sheet column tells whether the offer sheet opens as a fallback: it does when
        // redeeming could not be carried through, and not after an account change.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("sheet");

        QTest::newRow("page opened") << "opens" << false;
        QTest::newRow("page did not open") << "fails" << true;
        QTest::newRow("nothing to redeem") << "no codes" << true;
        QTest::newRow("account changed while opening") << "switch" << false;
    }
    void redeem()
    {
        QFETCH(QString, setup);
        QFETCH(bool, sheet);

        using namespace kippet::handouttest;
        using cycletest::app;
        using cycletest::handoff;
        // Uses the handout fixture with its own controller in place of SidebarFixture, because
        // redeeming needs a prepared handoff.
        FlowFixture flow;
        // A handoff without codes stands for having nothing to redeem, so the flow ends before a
        // page is opened and the count stays at 0.
        const QStringList codes = setup == "no codes" ? QStringList() : QStringList{QStringLiteral("c1")};
        ready(flow.f, {app("app-1", {offerWith("o1", details(), 0)})}, {handoff("h1", "app-1", "o1", codes)});
        // Completing the handoff is answered here, for the cases where the flow gets that far.
        flow.f.fake.on("POST", cycletest::completePath).handle([&flow](const auto &call) {
            return completionAnswer(call, flow.c);
        });
        QSettings defaults(flow.f.folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
        KippetController window(defaults, &flow.c);
        AppListEnvironment environment;
        int opened = 0;
        environment.openURL = [&](const QUrl &) {
            ++opened;
            // The account changes inside the opening call, the moment between choosing a code and
            // learning whether the page opened. The call still returns true in this case.
            if (setup == "switch") {
                auto other = flow.f.session();
                other.identity.memberID = QStringLiteral("someone-else");
                flow.c.setSession(other);
            }
            return setup != "fails";
        };
        AppListState state(&window, environment);
        const WharfenPromoProduct product = flow.c.products().first();
        state.selectOfferAction(product, product.offers.first(), WharfenOfferAction::personalRedeem);
        // The redeem runs asynchronously, so the test first waits for the controller to finish it.
        QTRY_VERIFY(!flow.c.isRedeemingOne());
        // The state decides about the sheet after the controller's part is over, so it gets a few
        // milliseconds more.
        QTest::qWait(5);
        QCOMPARE(opened, setup == "no codes" ? 0 : 1);
        QCOMPARE(state.offerAction().has_value(), sheet);
        if (sheet) {
            // The sheet continues the same action on the same offer and app, so the user does not
            // have to choose again.
            QCOMPARE(state.offerAction()->request.action, WharfenOfferAction::personalRedeem);
            QCOMPARE(state.offerAction()->request.pool.id, QStringLiteral("o1"));
            QCOMPARE(state.offerAction()->product.id, QStringLiteral("app-1"));
        }
        // Later work of the controller has to end before the state, the window and the fixture are
        // destroyed at the end of this function.
        QTRY_VERIFY(!flow.c.isWorking());
    }
};

// The moc include below is needed because Gate and the test class declare Q_OBJECT in a source
// file and not in a header.
QTEST_MAIN(TestAppListState)
#include "tst_appliststate.moc"
