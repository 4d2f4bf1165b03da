// The code-generation controller and the availability coordinator: made on
// first use through the factory handed down by the application, with
// callbacks that hold this controller weakly.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"

#include <QObject>

namespace kippet {

using memberauth::WharfenMemberSession;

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
    // Finishes without suspending, so a sync cycle awaiting it goes straight on.
    QCoro::Task<void> syncVisibility() override { co_return; }
    void scheduleStartupWork() override {}
    void startPurchaseScan(bool, std::optional<QString>) override {}
    void recordActivationAttempt(const WharfenAppleBatchVerification &, const QDateTime &) override {}
    QObject *object() override { return &m_object; }

private:
    QObject m_object;
};

} // namespace

// The companion is built on the first call and kept, so later calls return the same object and the
// returned reference depends on m_codeGeneration staying in place.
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
    // Answers false once the controller is gone, so a late question from the companion gets a
    // refusal instead of a dangling access.
    dependencies.canAccessProduct = [weak = QPointer(this)](const QString &productID) {
        return weak && weak->canAccessProduct(productID);
    };
    // A lambda coroutine reads its captures from the closure and not from its own frame, so weak
    // is used before the co_await and not after it. The IDs are taken by value because they must
    // outlive the caller's strings.
    dependencies.refreshCatalog = [weak = QPointer(this)](QString productID, QString offerID) -> QCoro::Task<void> {
        if (!weak)
            throw CancelledError();
        co_await weak->finishOfflineSync(std::move(productID), std::move(offerID));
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
    // Hands out a copy of the list as it is at the time of the call, or an empty list once the
    // controller is gone.
    dependencies.catalog = [weak = QPointer(this)] { return weak ? weak->m_products : PromoProducts(); };
    // All three must hold: a signed-in account, a catalog loaded at least once, and offline
    // storage without an error.
    dependencies.canUseApp = [weak = QPointer(this)] {
        return weak && weak->isSignedIn() && weak->m_hasLoadedCatalog && !weak->m_offlineStorageError;
    };
    // Throws when the controller is gone, so the coordinator cannot take a lost result for one
    // that was stored.
    dependencies.applyAvailability = [weak = QPointer(this)](const QString &productID, const QString &appStoreID,
                                                             const WharfenPurchaseAvailability &availability) {
        if (!weak)
            throw CancelledError();
        weak->applyPurchaseAvailability(productID, appStoreID, availability);
    };
    // Session and generation are read when the callback runs, not when the coordinator is made, so
    // a coordinator that lives through a change of account refreshes for the current one.
    dependencies.refreshCatalog = [weak = QPointer(this)]() -> QCoro::Task<void> {
        if (!weak || !weak->m_session)
            throw CancelledError();
        co_await weak->refreshCatalog(*weak->m_session, weak->m_generation);
    };
    dependencies.recheckBatch = [weak = QPointer(this)](QString productID, QString offerID, QString batchID,
                                                        QDateTime attemptAt) -> QCoro::Task<int> {
        if (!weak)
            co_return 0;
        // Quiet: a re-check the user did not ask for shows no error.
        auto verifying = weak->verifyAppleOffer(std::move(productID), std::move(offerID), QStringList{batchID},
                                                false, std::move(attemptAt));
        const int sent = co_await std::move(verifying);
        co_return sent;
    };
    // The callback shares ownership of the clock, so it needs neither the controller nor a weak
    // check.
    std::shared_ptr<Clock> clock = m_clock;
    dependencies.now = [clock] { return clock->now(); };
    m_kippetPreferences = m_companionFactory->makeCoordinator(std::move(dependencies));
    return *m_kippetPreferences;
}

void WharfenSyncController::applyPurchaseAvailability(const QString &productID, const QString &appStoreID,
                                                      const WharfenPurchaseAvailability &availability)
{
    // Both IDs must match. A result for a product that has since been given another App Store ID
    // finds no entry and is dropped silently.
    const auto app = std::find_if(m_products.cbegin(), m_products.cend(), [&](const WharfenPromoProduct &product) {
        return product.id == productID && product.appStoreId == appStoreID;
    });
    if (app == m_products.cend())
        return;
    // The iterator belongs to m_products, so the position is carried over as an index that also
    // fits the two copies.
    const qsizetype index = app - m_products.cbegin();
    const PromoProducts before = m_products;
    PromoProducts after = m_products;
    after[index].purchaseAvailability =
        mergedPurchaseAvailability(availability, before[index].purchaseAvailability, appStoreID);
    // The new list is in place before the save, and a failed save puts the old one back and passes
    // the error on. Callers therefore see either a stored result or an exception.
    setProducts(after);
    try {
        persistOfflineState();
    } catch (...) {
        setProducts(before);
        throw;
    }
    // Reached after a successful save, so a rolled-back result does not raise the revision.
    MetadataRevisions revisions = m_metadataRevisions;
    ++revisions[QStringLiteral("purchase:") + productID];
    setMetadataRevisions(revisions);
}

QCoro::Task<void> WharfenSyncController::finishOfflineSync(QString productID, QString offerID)
{
    if (!m_session || !isReady())
        throw CancelledError();
    // Refuses instead of waiting, because two operations must not share the working flag.
    if (m_isWorking)
        throw WharfenPromoAPIError(0, offlineSyncBusyMessage);
    // Copies taken before the first suspension; the generation is what later tells whether the
    // same account is still in place.
    const QUuid generation = m_generation;
    const WharfenMemberSession session = *m_session;
    QPointer<WharfenSyncController> self(this);
    // Gone, or a sign-out replaced the account: nothing more is done.
    const auto resume = [&]() -> WharfenSyncController & {
        if (!self || self->m_generation != generation)
            throw CancelledError();
        return *self;
    };
    // The step captures this function's locals by reference. That holds because this coroutine
    // stays suspended, with its frame alive, until the step has ended.
    std::function<QCoro::Task<void>()> step = [&]() -> QCoro::Task<void> {
        co_await refreshCatalog(session, generation);
        // The pointer leads into m_products, which a later refresh may replace, so all that is
        // needed from the offer is copied out before the next co_await.
        const WharfenPromoPool *offer = findOffer(findProduct(resume().m_products, productID), offerID);
        if (!offer)
            throw WharfenPromoAPIError(0, newOfferNotListedMessage);
        const OptionalPromoPolicy policy = self->m_policy;
        const bool keepsNoOfflineCodes = !policy || policy->offlineCodesPerDevice < 1;
        const bool customCode = offer->details && offer->details->codeKind == QLatin1String("custom");
        const std::optional<QDateTime> expires = offer->details ? offer->details->expirationDate() : std::nullopt;
        // The limit itself counts as expired: an offer ending at 12:00:00 is refused at exactly
        // 12:00:00.
        const bool expired = expires && self->m_clock->now() >= *expires;
        if (!keepsNoOfflineCodes && !customCode && !expired) {
            // A missing version counts as 0 and skips the saved codes. From version 1 they are
            // reloaded before new codes are reserved.
            if (self->m_bankSyncVersion.value_or(0) >= 1) {
                co_await self->refreshSavedCodes(session, generation);
                resume();
            }
            co_await self->reserveCodes(productID, offerID, policy->offlineCodesPerDevice, session, generation);
            // The reservation is followed by a second refresh, since the list loaded at the start
            // of the step predates it.
            co_await resume().refreshCatalog(session, generation);
        }
    };
    // With rethrow the error reaches the companion that asked for the sync, and is not reported by
    // whileWorking.
    QCoro::Task<bool> running = whileWorking(generation, std::move(step), StepFailure::rethrow);
    co_await std::move(running);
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
