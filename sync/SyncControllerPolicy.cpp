// Where a workspace's codes go: the account's code policy (codes kept ready
// on each device, Promo Page codes of each new batch) and each offer's
// Promo Page distribution.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPI.h"

#include <QJsonObject>

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

// Reads and writes two kinds of settings on the service: the account's policy and one offer's
// distribution. Both writers check readiness and values first, then hand a closure to runOperation
// under the working flag, so a save does not start while other work runs. The read runs outside
// that flag and uses a QPointer and the remembered generation to drop an answer that comes too
// late. Once a PUT has succeeded, the follow-up work goes through reportingFailure, which shows
// its errors without turning the save into a failure.
QStringList distributionPath(const QString &productID, const QString &offerID)
{
    return {productID, QStringLiteral("offers"), offerID, QStringLiteral("distribution")};
}

// Borrows the policy check: the count is put into a policy whose other fields keep their defaults,
// so an offer's count and the account's default obey the same limits. This works only while those
// defaults pass isAcceptedPolicy themselves.
bool isAcceptedWebCodeCount(qint64 count)
{
    WharfenPromoPolicy values;
    values.schemaVersion = 1;
    values.defaultWebCodes = count;
    return isAcceptedPolicy(values);
}

} // namespace

QCoro::Task<bool> WharfenSyncController::savePolicy(qint64 offlineCodesPerDevice, qint64 defaultWebCodes,
                                                    std::optional<qint64> expectedRevision)
{
    WharfenPromoPolicy wanted;
    wanted.schemaVersion = 1;
    wanted.offlineCodesPerDevice = offlineCodesPerDevice;
    wanted.defaultWebCodes = defaultWebCodes;
    // The test of m_policy also protects the body below: value_or evaluates its argument even when
    // expectedRevision is set, so m_policy is dereferenced either way.
    if (!isReady() || m_isWorking || !m_policy || !isAcceptedPolicy(wanted))
        co_return false;

    const QJsonObject body{{QStringLiteral("offlineCodesPerDevice"), offlineCodesPerDevice},
                           {QStringLiteral("defaultWebCodes"), defaultWebCodes},
                           {QStringLiteral("expectedRevision"), expectedRevision.value_or(m_policy->revision)}};
    const WharfenMemberSession session = *m_session;
    // The captures of a coroutine lambda live in the closure object, not in the coroutine's frame,
    // so the std::function moved into runOperation has to outlive the task it returns.
    std::function<QCoro::Task<void>(Operation)> run = [body, session](Operation operation) -> QCoro::Task<void> {
        WharfenPromoCall call;
        call.method = QStringLiteral("PUT");
        call.path = {QStringLiteral("policy")};
        call.jsonBody = body;
        auto sending = operation.resume().m_api->request<WharfenPolicyResponse>(std::move(call), session);
        const WharfenPolicyResponse answer = co_await std::move(sending);
        // Fetched again from the operation after the wait instead of carrying a pointer across it.
        WharfenSyncController *c = &operation.resume();
        if (!isAcceptedPolicy(answer.policy))
            throwUnparseableAnswer();
        // The service holds the new policy now: it stays in memory even when
        // the snapshot cannot be written.
        c->setPolicy(answer.policy);
        // Emptied before the refill starts, so that no offer enters topUpOffers still marked as
        // paused.
        c->setPausedTopUps({});
        c->persistOfflineState();

        // The policy counts as saved whatever the refills do.
        auto refilling = c->topUpOffers(session, operation.generation(), true);
        auto reporting = reportingFailure(operation, std::move(refilling));
        co_await std::move(reporting);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(run));
    co_return co_await std::move(running);
}

// The IDs are taken by value because they are compared after the wait, when a caller's reference
// could dangle.
QCoro::Task<std::optional<WharfenPromoDistribution>> WharfenSyncController::loadDistribution(QString productID,
                                                                                            QString offerID)
{
    if (!isReady())
        co_return std::nullopt;
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    WharfenPromoCall call;
    call.method = QStringLiteral("GET");
    call.path = distributionPath(productID, offerID);
    std::optional<WharfenDistributionResponse> answer;
    // A failed request and an answer for the wrong offer end in the same catch, so both are
    // reported and give nullopt.
    try {
        auto reading = m_api->request<WharfenDistributionResponse>(std::move(call), *m_session);
        answer = co_await std::move(reading);
        // The distribution of another offer answers a question not asked.
        if (answer->distribution.productId != productID || answer->distribution.offerId != offerID)
            throwUnparseableAnswer();
    } catch (...) {
        if (self)
            self->reportError(std::current_exception(), generation);
        co_return std::nullopt;
    }
    // self is tested first, since reading m_generation needs a living controller.
    if (!self || self->m_generation != generation)
        co_return std::nullopt;
    co_return answer->distribution;
}

// True tells that the PUT went through. The answer's content is not used; the catalog reload
// brings in the new state.
QCoro::Task<bool> WharfenSyncController::saveDistribution(QString productID, QString offerID, qint64 webCodeCount,
                                                          bool enabled, QString expectedUpdatedAt)
{
    if (!isReady() || m_isWorking || !isAcceptedWebCodeCount(webCodeCount))
        co_return false;

    WharfenPromoCall call;
    call.method = QStringLiteral("PUT");
    call.path = distributionPath(productID, offerID);
    call.jsonBody = QJsonObject{{QStringLiteral("webCodeCount"), webCodeCount},
                                {QStringLiteral("enabled"), enabled},
                                {QStringLiteral("expectedUpdatedAt"), expectedUpdatedAt}};
    const WharfenMemberSession session = *m_session;
    std::function<QCoro::Task<void>(Operation)> run = [call, session](Operation operation) -> QCoro::Task<void> {
        auto sending = operation.resume().m_api->request<WharfenDistributionResponse>(call, session);
        co_await std::move(sending);
        // The service took the distribution; a failed reload is only shown.
        auto reloading = operation.resume().refreshCatalog(session, operation.generation());
        auto reporting = reportingFailure(operation, std::move(reloading));
        co_await std::move(reporting);
    };
    QCoro::Task<bool> running = runOperation(OperationFlag::working, std::move(run));
    co_return co_await std::move(running);
}

// QCoro tasks start when they are created, so the step may already have failed on arrival here;
// its exception is rethrown by the co_await and ends in the catch. If the controller is gone by
// then, the error is dropped.
QCoro::Task<void> WharfenSyncController::reportingFailure(Operation operation, QCoro::Task<void> step)
{
    try {
        co_await std::move(step);
    } catch (...) {
        if (WharfenSyncController *controller = operation.controllerIfAlive())
            controller->reportError(std::current_exception(), operation.generation());
    }
}

} // namespace kippet
