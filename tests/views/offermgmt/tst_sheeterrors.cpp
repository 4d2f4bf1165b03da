// Each sheet shows the failure of what it started, over the fake service:
// an error the sync controller kept from before the sheet opened, or that
// another operation left while it shows, does not appear in it; its own
// failed operation does, also when it fails the same way twice; and a retry
// that works clears it.

#include "tests/support/AwaitTask.h"
#include "tests/sync/DeletionService.h"
#include "views/offermgmt/AppClearState.h"
#include "views/offermgmt/DeleteCodesState.h"
#include "views/offermgmt/EditOfferState.h"
#include "views/offermgmt/UnlistedBanksState.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace kippet;
using namespace kippet::deletiontest;
using namespace kippet::offermgmt;

namespace {

// One sheet's state, what it shows as its error and the operation it starts.
struct Sheet {
    std::shared_ptr<QObject> state;
    std::function<OptionalText()> error;
    std::function<void()> run;
};

template <typename State, typename Run>
Sheet sheetOf(std::shared_ptr<State> state, Run run)
{
    return {state, [state] { return state->errorMessage(); }, [state, run] { testsupport::await(run(*state)); }};
}

Sheet openSheet(const QString &name, WharfenSyncController &sync)
{
    const WharfenPromoProduct product = sync.products().first();
    const WharfenPromoPool pool = product.offers.first();
    if (name == QLatin1String("delete codes"))
        return sheetOf(std::make_shared<DeleteCodesState>(sync, product.id, pool.id, product.name, std::nullopt,
                                                          WharfenCodeDeletionMode::all),
                       [](DeleteCodesState &s) { return s.load(); });
    if (name == QLatin1String("clear app"))
        return sheetOf(std::make_shared<AppClearState>(sync, product), [](AppClearState &s) { return s.load(); });
    if (name == QLatin1String("edit offer"))
        return sheetOf(std::make_shared<EditOfferState>(sync, product, pool),
                       [](EditOfferState &s) { return s.reloadLatest(); });
    return sheetOf(std::make_shared<UnlistedBanksState>(sync), [](UnlistedBanksState &s) { return s.syncNow(); });
}

} // namespace

class SheetErrorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sheetShowsOnlyItsOwnFailure_data();
    void sheetShowsOnlyItsOwnFailure();
};

void SheetErrorsTest::sheetShowsOnlyItsOwnFailure_data()
{
    QTest::addColumn<QString>("sheet");
    for (const char *sheet : {"delete codes", "clear app", "edit offer", "unlisted reservations"})
        QTest::newRow(sheet) << QString::fromLatin1(sheet);
}

void SheetErrorsTest::sheetShowsOnlyItsOwnFailure()
{
    QFETCH(QString, sheet);

    DeletionFixture f;
    f.showApp(app, {{offer, {"c1", "c2"}}});
    WharfenSyncController &sync = *f.controller;
    const QString elsewhere = QStringLiteral("A sync a while ago failed.");
    sync.setErrorMessage(elsewhere);

    Sheet s = openSheet(sheet, sync);
    QCOMPARE(s.error(), std::nullopt);

    // Its own operation fails: the sheet says why, and says it again when the
    // same failure repeats.
    f.service.reach = Reach::offline;
    s.run();
    const OptionalText failure = s.error();
    QVERIFY(failure && !failure->isEmpty());
    QVERIFY(*failure != elsewhere);
    s.run();
    QCOMPARE(s.error(), failure);

    // Another operation's failure while the sheet shows is not the sheet's.
    sync.setErrorMessage(elsewhere);
    QCOMPARE(s.error(), failure);

    // A retry that works clears it.
    f.service.reach = Reach::answers;
    s.run();
    QCOMPARE(s.error(), std::nullopt);
}

QTEST_MAIN(SheetErrorsTest)
#include "tst_sheeterrors.moc"
