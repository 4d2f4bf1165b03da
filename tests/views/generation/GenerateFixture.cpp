/*
 * Builds the setting for tests of the code-generation sheet: a sync controller whose companion
 * factory makes the real generation controller, answered by a fake service. Controllers and sheet
 * state run on one shared clock, so time-dependent results are repeatable. A test first calls
 * makeReady(), may replace the served purchases or options, then creates a state and uses settle()
 * to wait for its work. The catalog answer depends on the job store, so an offer appears once an
 * import was applied.
 */
#include "tests/views/generation/GenerateFixture.h"

#include "generation/WharfenCodeGenerationController.h"
#include "tests/support/FakeWharfenService.h"

#include <QTest>

namespace kippet::generatetest {

using testsupport::FakeWharfenService;

std::unique_ptr<CodeGenerationCompanion> GenerationCompanions::makeCodeGeneration(CodeGenerationDependencies dependencies)
{
    // Counted in the shared log, so a test can tell how often a controller was made.
    ++log->codeGenerationsMade;
    auto controller = std::make_unique<WharfenCodeGenerationController>(std::move(dependencies));
    controller->setClock(m_clock);
    return controller;
}

GenerateFixture::GenerateFixture()
{
    clock->set(testsupport::generationNow());
    // Put in place before the sync controller is built, so that it gets its generation controller
    // from this factory.
    companions = std::make_shared<GenerationCompanions>(clock);
    controller = std::make_unique<WharfenSyncController>(dependencies());
    jobs = std::make_unique<testsupport::FakeGenerationJobs>(fake, QStringLiteral("p1"));
    settingsPath = folder.filePath(QStringLiteral("defaults.ini"));

    WharfenPromoProduct first = synctest::liveApp(QStringLiteral("p1"), 1);
    first.name = QStringLiteral("Tidepool");
    first.importHistory = WharfenImportHistory{0, 0, {}};
    products = {first, synctest::liveApp(QStringLiteral("p2"))};
    servePurchases({testsupport::generationOptions().purchase});
    serveOptions(testsupport::generationOptions());
}

// The catalog handler reads `jobs` and `products`, which would be destroyed before the base
// class's controller. Dropping the controller first means it cannot outlive them.
GenerateFixture::~GenerateFixture()
{
    controller.reset();
}

void GenerateFixture::makeReady(const std::optional<WharfenPromoPolicy> &policy)
{
    controller->setSession(session());
    controller->setProducts(products);
    controller->setPolicy(policy);
    controller->setHasLoadedCatalog(true);
    // Reads `products` at the time of each request, so later edits by a test show up at the next
    // load. The generated offer goes into a copy and leaves `products` unchanged.
    catalog().reset().handle([this, policy](const FakeWharfenService::Call &) {
        // Once the service saved generated codes, the app lists the new offer.
        QList<WharfenPromoProduct> listed = products;
        if (jobs->importsApplied() > 0) {
            WharfenPromoPool pool;
            pool.id = jobs->offerId;
            pool.name = QStringLiteral("Generated");
            pool.enabled = true;
            pool.updatedAt = QStringLiteral("2026-01-15T18:00:00Z");
            listed.first().offers.append(pool);
        }
        return FakeWharfenService::json(synctest::catalogAnswer(listed, policy));
    });
}

// Replaces the earlier answer, so it can be called again in mid-test; an empty list serves a page
// without purchases.
void GenerateFixture::servePurchases(const QList<WharfenApplePurchase> &purchases)
{
    QJsonArray list;
    for (const auto &purchase : purchases)
        list.append(json::encode(purchase));
    const QJsonObject page{{"productId", "p1"}, {"appStoreId", "123"}, {"purchases", list}};
    fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases"))
        .reset()
        .byDefault(FakeWharfenService::json(QJsonObject{{"catalog", page}}));
}

// The route matches whatever kind and purchase are asked for, so they share these options.
void GenerateFixture::serveOptions(const WharfenAppleGenerationOptions &options)
{
    fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases/{kind}/{purchaseId}/options"))
        .reset()
        .byDefault(FakeWharfenService::json(QJsonObject{{"options", json::encode(options)}}));
}

WharfenCodeGenerationController &GenerateFixture::generation()
{
    // The cast relies on GenerationCompanions having made the controller; with another companion
    // it would give null.
    return *qobject_cast<WharfenCodeGenerationController *>(controller->codeGeneration().object());
}

// A new object on the same file, so a test can read what the sheet stored or write defaults
// beforehand.
std::unique_ptr<QSettings> GenerateFixture::settings() const
{
    return std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
}

std::unique_ptr<generationview::GenerateCodesState> GenerateFixture::makeState()
{
    auto state = std::make_unique<generationview::GenerateCodesState>(*controller, products.first(), true, [] {});
    // Copied for the factory, which then does not refer back to the fixture.
    const QString path = settingsPath;
    state->setSettingsFactory([path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
    state->setClock(clock);
    state->setLinkOpener([](const QUrl &) { return true; });
    return state;
}

bool GenerateFixture::settle(generationview::GenerateCodesState &state)
{
    // Work can pass between sheet and controllers, so they must be at rest together. After 10
    // seconds the result is false.
    return QTest::qWaitFor(
        [&] { return state.isIdle() && !generation().isWorking() && !generation().isLoading() && !controller->isWorking(); },
        10000);
}

} // namespace kippet::generatetest
