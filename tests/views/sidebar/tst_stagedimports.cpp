/*
 * Checks which staged imports the sidebar lists, in what order and with what texts, and how the
 * dialog reacts when they are removed, changed or opened. Each test readies its own fixture before
 * it reads the session identity, stages offers through that fixture and then builds a
 * StagedImportsState on the same window and context. Some tests question the state directly, the
 * others wrap it in a StagedImportsView and drive it with keys and menu actions. Where a test
 * changes offers after the view exists, the view has to follow without being rebuilt.
 */
#include "tests/support/ScreenImages.h"
#include "tests/views/sidebar/SidebarFixture.h"
#include "views/sidebar/StagedImportsView.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::sidebar;
using namespace kippet::sidebartest;

class TestStagedImports : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listed_data()
    {
        // An empty workspace or member stands for the session's own id, which is known only once
        // the fixture is ready and so can't be written into a row here.
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("listed");

        // For the session's own offers the expected result is "not published, or pending". Of the
        // four combinations only published without pending drops out.
        QTest::newRow("mine, never published") << "" << "" << false << false << true;
        QTest::newRow("mine, pending before its first publication") << "" << "" << false << true << true;
        QTest::newRow("mine, published and pending again") << "" << "" << true << true << true;
        QTest::newRow("mine, published") << "" << "" << true << false << false;
        // Both foreign offers are unpublished, which would list them if they were the session's
        // own. One differs in the member and the other in the workspace, so a filter that compares
        // just one of the two ids fails here.
        QTest::newRow("another member of the workspace") << "" << "someone-else" << false << false << false;
        QTest::newRow("my member id in another workspace") << "other-workspace" << "" << false << false << false;
    }
    void listed()
    {
        QFETCH(QString, workspace);
        QFETCH(QString, member);
        QFETCH(bool, published);
        QFETCH(bool, pending);
        QFETCH(bool, listed);

        SidebarFixture f;
        f.makeReady({namedApp(QStringLiteral("p1"), QStringLiteral("One"))});
        const auto me = f.session().identity;
        PromoOffer *offer = f.stage(QStringLiteral("codes.csv"), workspace.isEmpty() ? me.workspaceID : workspace,
                                    member.isEmpty() ? me.memberID : member, f.clock->now());
        // The published workspace is all that is set to make the offer count as published; product
        // and offer ids stay untouched.
        if (published)
            offer->setPublishedWorkspaceID(me.workspaceID);
        offer->setPublicationPending(pending);
        f.context()->save();

        StagedImportsState state(f.window.get(), f.context());
        QCOMPARE(state.offers().size(), listed ? 1 : 0);
        // Signed out, nothing is listed.
        f.controller->setSession(std::nullopt);
        // The same state object is asked again after the session goes, so a list worked out once
        // at construction would fail in the rows that expected 1.
        QCOMPARE(state.offers().size(), 0);
    }

    void rowsNewestFirstWithTheirTexts()
    {
        SidebarFixture f;
        f.makeReady({});
        const auto me = f.session().identity;
        const QDateTime at = f.clock->now();
        // The offers are staged in the order -60, 0 and -30 seconds, so neither the order of
        // insertion nor its reverse gives the expected titles.
        f.stage(QStringLiteral("older.csv"), me.workspaceID, me.memberID, at.addSecs(-60), 3);
        // This offer and the next have no filename. A padded name is shown trimmed, and a name of
        // nothing but spaces counts as no name, which leaves the fallback "Offer".
        f.stage(QString(), me.workspaceID, me.memberID, at, 2, QStringLiteral("  Spring promo "));
        f.stage(QString(), me.workspaceID, me.memberID, at.addSecs(-30), 0, QStringLiteral("  "));
        StagedImportsState state(f.window.get(), f.context());
        QStringList titles;
        for (const auto &offer : state.offers())
            titles.append(StagedImportsState::rowTitle(*offer));
        QCOMPARE(titles, QStringList({"Spring promo", "Offer", "older.csv"}));
        // The last row is the oldest offer, staged with 3 codes, which is where the number in the
        // text comes from.
        QCOMPARE(StagedImportsState::rowDetail(*state.offers().last()),
                 QStringLiteral("3 codes \u00b7 Finish publishing to a live app"));
    }

    void removalOnlyBeforeAnAttempt()
    {
        SidebarFixture f;
        f.makeReady({});
        const auto me = f.session().identity;
        PromoOffer *attempted = f.stage(QStringLiteral("sent.csv"), me.workspaceID, me.memberID, f.clock->now());
        attempted->setPublicationImportAttempted(true);
        attempted->setPublicationPending(true);
        f.context()->save();
        // Five seconds older than the attempted import, so it lands in row 1 and sent.csv in row
        // 0.
        f.stage(QStringLiteral("kept.csv"), me.workspaceID, me.memberID, f.clock->now().addSecs(-5));

        // The second argument makes the publish sheet for an opened row. It stays empty here
        // because this test opens none.
        StagedImportsView sheet(new StagedImportsState(f.window.get(), f.context()), {});
        QCOMPARE(sheet.list()->count(), 2);
        QCOMPARE(StagedImportsState::rowTitle(*sheet.offerAt(0)), QStringLiteral("sent.csv"));
        // Neither the menu nor the Delete key removes an attempted import.
        QMenu *menu = sheet.buildContextMenu(sheet.offerAt(0), &sheet);
        QVERIFY(menu->actions().isEmpty());
        sheet.list()->setCurrentRow(0);
        QTest::keyClick(sheet.list(), Qt::Key_Delete);
        QCOMPARE(sheet.list()->count(), 2);
        // The stored offers are counted as well as the rows, so an offer deleted behind an
        // unchanged list would be noticed.
        QCOMPARE(f.offersCount(), 2);

        // The other one goes through the menu's "Remove Import".
        menu = sheet.buildContextMenu(sheet.offerAt(1), &sheet);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), StagedImportsState::removeTitle);
        // trigger() runs the action without showing the menu, whose exec() would block the test.
        menu->actions().first()->trigger();
        QCOMPARE(sheet.list()->count(), 1);
        QCOMPARE(f.offersCount(), 1);
        QCOMPARE(sheet.footer()->text(), StagedImportsState::footer);
    }

    // The rows keep to their imports: one arriving or going moves the
    // others, and the current row stays on its import with its row.
    void currentRowStaysOnItsImport_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a newer import arrives") << "arrives";
        QTest::newRow("another import goes") << "goes";
    }

    void currentRowStaysOnItsImport()
    {
        QFETCH(QString, change);
        SidebarFixture f;
        f.makeReady({});
        const auto me = f.session().identity;
        const QDateTime at = f.clock->now();
        f.stage(QStringLiteral("first.csv"), me.workspaceID, me.memberID, at.addSecs(-60));
        f.stage(QStringLiteral("second.csv"), me.workspaceID, me.memberID, at.addSecs(-30));
        // The state is kept in a variable because the "goes" case removes an offer through it and
        // not through the view.
        auto *state = new StagedImportsState(f.window.get(), f.context());
        StagedImportsView sheet(state, {});
        sheet.show();
        QCOMPARE(sheet.list()->count(), 2);
        // Row 1 is first.csv, the older of the two. An arriving import pushes it to row 2, and
        // removing second.csv pulls it up to row 0, so its number changes in both cases.
        sheet.list()->setCurrentRow(1);
        QListWidgetItem *current = sheet.list()->currentItem();
        QCOMPARE(StagedImportsState::rowTitle(*sheet.offerAt(1)), QStringLiteral("first.csv"));

        if (change == QLatin1String("arrives"))
            f.stage(QStringLiteral("newest.csv"), me.workspaceID, me.memberID, at);
        else
            state->remove(sheet.offerAt(0));
        // Lets the event loop run once, so that updates or deletions put off until then are done
        // before the checks.
        QTest::qWait(1);
        QCOMPARE(sheet.list()->count(), change == QLatin1String("arrives") ? 3 : 1);
        // The item pointer itself must be the same. A view that clears and refills its list would
        // fail here even if it selected the right import again.
        QCOMPARE(sheet.list()->currentItem(), current);
        QCOMPARE(StagedImportsState::rowTitle(*sheet.offerAt(sheet.list()->currentRow())), QStringLiteral("first.csv"));
        // QListWidget drops an item's widget when the item is taken out, so a move done by taking
        // and reinserting would leave a blank row.
        QVERIFY(sheet.list()->itemWidget(current));
    }

    void closesWhenTheLastRowGoes()
    {
        SidebarFixture f;
        f.makeReady({});
        const auto me = f.session().identity;
        // Opened empty: it stays, with its footer.
        {
            StagedImportsView empty(new StagedImportsState(f.window.get(), f.context()), {});
            empty.show();
            QSignalSpy finished(&empty, &QDialog::finished);
            // Another member's offer changes the context but not this list. An update that finds
            // no rows must not close a sheet that had none to begin with.
            f.stage(QStringLiteral("other.csv"), me.workspaceID, QStringLiteral("someone-else"), f.clock->now());
            QTest::qWait(1);
            QVERIFY(empty.isVisible());
            QCOMPARE(finished.size(), 0);
            QCOMPARE(empty.list()->count(), 0);
            QVERIFY(empty.footer()->isVisible());
            testsupport::renderScreen(&empty, QStringLiteral("views/sidebar"), QStringLiteral("staged-imports-empty"));
        }

        f.stage(QStringLiteral("winter-codes.csv"), me.workspaceID, me.memberID, f.clock->now(), 25);
        f.stage(QStringLiteral("App Store Connect export with a very long file name for the spring campaign.csv"),
                me.workspaceID, me.memberID, f.clock->now().addSecs(-3600), 120);
        // Takes a function that makes the view, so each call of it builds a fresh sheet with a
        // state of its own.
        testsupport::renderMadeScreen(
            [&] { return std::make_unique<StagedImportsView>(new StagedImportsState(f.window.get(), f.context()),
                                                             StagedImportsView::PublishSheet{}); },
            QStringLiteral("views/sidebar"), QStringLiteral("staged-imports"), {440, 460});
        StagedImportsView sheet(new StagedImportsState(f.window.get(), f.context()), {});
        sheet.show();
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.list()->setCurrentRow(0);
        QTest::keyClick(sheet.list(), Qt::Key_Delete);
        QCOMPARE(sheet.list()->count(), 1);
        QCOMPARE(finished.size(), 0);
        // No row is selected again before this second Delete, so the remaining import must have
        // become current by itself. Removing it empties the list and closes the sheet.
        QTest::keyClick(sheet.list(), Qt::Key_Delete);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!sheet.isVisible());
    }

    // An open sheet follows its imports: a re-import that adds a code to a
    // listed offer shows in its row at once.
    void rowsFollowTheirOffers()
    {
        SidebarFixture f;
        f.makeReady({});
        const auto me = f.session().identity;
        PromoOffer *offer = f.stage(QStringLiteral("codes.csv"), me.workspaceID, me.memberID, f.clock->now(), 1);
        StagedImportsView sheet(new StagedImportsState(f.window.get(), f.context()), {});
        sheet.show();
        // Reads row 0 anew at each call, so the later comparison doesn't see a kept text.
        const auto rowText = [&] { return sheet.list()->item(0)->data(Qt::AccessibleTextRole).toString(); };
        QCOMPARE(rowText(), QStringLiteral("codes.csv, 1 codes \u00b7 Finish publishing to a live app"));

        auto *added = new OfferCode(QStringLiteral("added"), QStringLiteral("ADDED1"), QString(), QStringLiteral("111"),
                                    QString(), QStringLiteral("codes.csv"), f.clock->now(), std::nullopt, std::nullopt);
        f.context()->insert(added);
        // No setter of the offer is called, only the code is pointed at it. The row therefore has
        // to notice a change in the offer's codes, from 1 to 2.
        added->setOffer(offer);
        f.context()->save();
        QCOMPARE(sheet.list()->count(), 1);
        // There is no wait after the save, so the row must be up to date by the time save()
        // returns.
        QCOMPARE(rowText(), QStringLiteral("codes.csv, 2 codes \u00b7 Finish publishing to a live app"));
        // The accessible text and the visible labels are separate, and each could go stale without
        // the other.
        const auto labels = sheet.list()->itemWidget(sheet.list()->item(0))->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](const QLabel *label) { return label->text().startsWith(QStringLiteral("2 codes")); }));
    }

    void rowOpensThePublishSheet()
    {
        SidebarFixture f;
        f.makeReady({});
        const auto me = f.session().identity;
        PromoOffer *offer = f.stage(QStringLiteral("codes.csv"), me.workspaceID, me.memberID, f.clock->now());
        // Declared before the sheet, since the sheet's function refers to it and locals are
        // destroyed in reverse order.
        QList<PromoOffer *> asked;
        StagedImportsView sheet(new StagedImportsState(f.window.get(), f.context()),
                                [&asked](KippetController *, PromoOffer *target, QWidget *parent) -> QDialog * {
                                    asked.append(target);
                                    return new QDialog(parent);
                                });
        sheet.show();
        sheet.list()->setCurrentRow(0);
        QTest::keyClick(sheet.list(), Qt::Key_Return);
        // Comparing the whole list also catches a sheet that is asked for twice.
        QCOMPARE(asked, QList<PromoOffer *>({offer}));
        QVERIFY(sheet.publishSheet() && sheet.publishSheet()->isVisible());
        // The list stays behind it.
        QVERIFY(sheet.isVisible());
        sheet.publishSheet()->reject();
    }
};

QTEST_MAIN(TestStagedImports)
#include "tst_stagedimports.moc"
