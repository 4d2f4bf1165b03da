/*
 * Wires a real controller and API client to the fake service and lets tests steer the callbacks
 * through the harness's public fields. The constructor sets the store before calling restart(),
 * which copies it into the controller's dependencies.
 */
#include "tests/generation/generation_harness.h"

#include "api/WharfenPromoAPIError.h"
#include "tests/support/AwaitTask.h"

namespace kippet::testsupport {

GenerationHarness::GenerationHarness(const QString &productId) : productId(productId), session(fake.session())
{
    store = {m_dir.filePath(QStringLiteral("OfflinePromos")), QStringLiteral("DEVICE-1")};
    serveOptions(generationOptions());
    restart();
}

WharfenCodeGenerationController &GenerationHarness::restart()
{
    // The controller goes first because it was given a raw pointer to the client. References from
    // earlier restart() or controller() calls dangle after this.
    m_controller.reset();
    m_api.reset();
    m_api = std::make_unique<WharfenPromoAPI>(
        [](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; });
    fake.trust(*m_api);

    CodeGenerationDependencies dependencies;
    dependencies.api = m_api.get();
    dependencies.store = store;
    // Reads the fields at call time, so a test can withdraw access without a restart.
    dependencies.canAccessProduct = [this](const QString &id) { return accessible && id == productId; };
    dependencies.refreshCatalog = [this](QString product, QString offer) -> QCoro::Task<void> {
        // Recorded before the possible throw, so failed refreshes are listed too.
        refreshed.append({product, offer});
        if (refreshFailure)
            throw WharfenPromoAPIError(0, *refreshFailure);
        co_return;
    };
    m_controller = std::make_unique<WharfenCodeGenerationController>(dependencies);
    m_controller->setClock(clock);
    return *m_controller;
}

void GenerationHarness::serveOptions(const WharfenAppleGenerationOptions &options)
{
    fake.on("GET", FakeWharfenService::promo("/{productId}/apple/purchases/{kind}/{purchaseId}/options"))
        .reset()
        .byDefault(FakeWharfenService::json(QJsonObject{{"options", json::encode(options)}}));
}

void GenerationHarness::loadOptions()
{
    m_controller->selectProduct(productId, session);
    await(m_controller->loadOptions(productId, generationOptions().purchase, session));
}

} // namespace kippet::testsupport
