// The code-generation controller and the availability coordinator: made on
// first use through the factory handed down by the application, with
// callbacks that hold this controller weakly.

#include "sync/WharfenSyncController.h"

#include <QObject>

namespace kippet {

namespace {

// Stand-ins when no factory was given (tests that do not need companions).
class IdleCodeGeneration final : public CodeGenerationCompanion {
public:
    void reset() override {}
    QObject *object() override { return &m_object; }

private:
    QObject m_object;
};

class IdleCoordinator final : public CoordinatorCompanion {
public:
    void updateSession(const memberauth::WharfenMemberSession &) override {}
    void reset() override {}
    QCoro::Task<void> syncVisibility() override { co_return; }
    void scheduleStartupWork() override {}
    void startPurchaseScan(bool, std::optional<QString>) override {}
    void recordActivationAttempt(const WharfenAppleBatchVerification &, const QDateTime &) override {}
    QObject *object() override { return &m_object; }

private:
    QObject m_object;
};

} // namespace

CodeGenerationCompanion &WharfenSyncController::codeGeneration()
{
    if (m_codeGeneration)
        return *m_codeGeneration;
    if (!m_companionFactory) {
        m_codeGeneration = std::make_unique<IdleCodeGeneration>();
        return *m_codeGeneration;
    }
    CodeGenerationDependencies dependencies;
    dependencies.api = m_api;
    dependencies.store = m_offline;
    dependencies.canAccessProduct = [weak = QPointer(this)](const QString &productID) {
        return weak && weak->canAccessProduct(productID);
    };
    dependencies.refreshCatalog = [weak = QPointer(this)](QString productID, QString offerID) -> QCoro::Task<void> {
        Q_UNUSED(productID);
        Q_UNUSED(offerID);
        if (!weak)
            throw CancelledError();
        // Reserving the new offer's offline stock joins here with the
        // refill operation; until then the live app list is reloaded.
        if (!weak->m_session)
            throw CancelledError();
        co_await weak->refreshCatalog(*weak->m_session, weak->m_generation);
    };
    m_codeGeneration = m_companionFactory->makeCodeGeneration(std::move(dependencies));
    return *m_codeGeneration;
}

CoordinatorCompanion &WharfenSyncController::kippetPreferences()
{
    if (m_kippetPreferences)
        return *m_kippetPreferences;
    if (!m_companionFactory) {
        m_kippetPreferences = std::make_unique<IdleCoordinator>();
        return *m_kippetPreferences;
    }
    CoordinatorDependencies dependencies;
    dependencies.api = m_api;
    dependencies.store = m_offline;
    dependencies.catalog = [weak = QPointer(this)] { return weak ? weak->m_products : PromoProducts(); };
    dependencies.canUseApp = [weak = QPointer(this)] {
        return weak && weak->isSignedIn() && weak->m_hasLoadedCatalog && !weak->m_offlineStorageError;
    };
    dependencies.applyAvailability = [weak = QPointer(this)](const QString &productID, const QString &appStoreID,
                                                             const WharfenPurchaseAvailability &availability) {
        if (!weak)
            throw CancelledError();
        weak->applyPurchaseAvailability(productID, appStoreID, availability);
    };
    dependencies.refreshCatalog = [weak = QPointer(this)]() -> QCoro::Task<void> {
        if (!weak || !weak->m_session)
            throw CancelledError();
        co_await weak->refreshCatalog(*weak->m_session, weak->m_generation);
    };
    dependencies.recheckBatch = [weak = QPointer(this)](QString, QString, QString, QDateTime) -> QCoro::Task<int> {
        // The Apple offer verification answers here once it joins the
        // controller; until then no request is sent.
        Q_UNUSED(weak);
        co_return 0;
    };
    std::shared_ptr<Clock> clock = m_clock;
    dependencies.now = [clock] { return clock->now(); };
    m_kippetPreferences = m_companionFactory->makeCoordinator(std::move(dependencies));
    return *m_kippetPreferences;
}

void WharfenSyncController::applyPurchaseAvailability(const QString &productID, const QString &appStoreID,
                                                      const WharfenPurchaseAvailability &availability)
{
    const auto app = std::find_if(m_products.cbegin(), m_products.cend(), [&](const WharfenPromoProduct &product) {
        return product.id == productID && product.appStoreId == appStoreID;
    });
    if (app == m_products.cend())
        return;
    const qsizetype index = app - m_products.cbegin();
    const PromoProducts before = m_products;
    PromoProducts after = m_products;
    after[index].purchaseAvailability =
        mergedPurchaseAvailability(availability, before[index].purchaseAvailability, appStoreID);
    setProducts(after);
    try {
        persistOfflineState();
    } catch (...) {
        setProducts(before);
        throw;
    }
    MetadataRevisions revisions = m_metadataRevisions;
    ++revisions[QStringLiteral("purchase:") + productID];
    setMetadataRevisions(revisions);
}

bool WharfenSyncController::canAccessProduct(const QString &productID) const
{
    if (!isReady())
        return false;
    return std::any_of(m_products.begin(), m_products.end(), [&](const WharfenPromoProduct &product) {
        return product.id == productID && product.type == QLatin1String("app")
               && product.status == QLatin1String("active");
    });
}

} // namespace kippet
