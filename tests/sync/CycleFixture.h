#pragma once

// What the saved-code, outbox and reservation tests share: a signed-in
// controller on the fake Wharfen service with its offline files in a
// temporary folder, a clock that stands still, a client that retries at
// once, and small records to build state from.

#include "api/WharfenPromoAPI.h"
#include "sync/WharfenSyncController.h"
#include "tests/support/FakePasteboard.h"
#include "tests/support/FakeWharfenService.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace kippet::cycletest {

// A code with the given hand-out state (absent: held in reserve).
WharfenPromoCode code(const QString &id, const std::optional<QString> &state = std::nullopt);
WharfenHandoff handoff(const QString &id, const QString &productID, const QString &offerID,
                       const QStringList &codeIDs);
// An offer with `available` codes left for this device.
WharfenPromoPool offer(const QString &id, qint64 available = 10);
WharfenPromoProduct app(const QString &id, const QList<WharfenPromoPool> &offers);
// A batch of `codes` codes that Apple is still activating, as the device
// last saw it at 08:00 on the fixture's day.
WharfenAppleBatchVerification activatingBatch(const QString &id, qint64 codes = 5);
// Routes of the fake service that the tests script.
inline const QString catalogPath = testsupport::FakeWharfenService::promo(QString());
inline const QString reservePath = testsupport::FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs"));
inline const QString completePath =
    testsupport::FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs/{handoffId}/{action}"));
// The route of an offer's Apple verification.
inline const QString appleVerificationPath =
    testsupport::FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/apple-verification"));
// A saved redemption of `codeID`, held by hand-out `receiptID`.
WharfenPersonalRedemption redemption(const QString &productID, const QString &offerID, const QString &receiptID,
                                     const QString &codeID, bool reusable = false);

// Sign-in as the sync cycle sees it: a stored session that a test scripts,
// and the renewal it is asked for.
class ScriptedSignIn final : public WharfenSignIn {
public:
    std::optional<memberauth::WharfenMemberSession> stored;
    std::exception_ptr refreshError;
    int refreshes = 0;
    double refreshWindow = 0;

    QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken token = {}) override;
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() override;
    QCoro::Task<void> clearSession() override
    {
        stored.reset();
        co_return;
    }
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>>
    sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token = {}) override;
};

// What the controller asked of the availability coordinator.
struct CoordinatorLog {
    int visibilitySyncs = 0;
    int sessionUpdates = 0;
    QList<std::pair<bool, std::optional<QString>>> purchaseScans;
    // Batch id and time of each recorded activation re-check; while the
    // error is set, recording fails with it.
    QList<std::pair<QString, QDateTime>> activationAttempts;
    std::exception_ptr activationAttemptError;
    // What the companions were made with.
    std::optional<CoordinatorDependencies> coordinator;
    std::optional<CodeGenerationDependencies> codeGeneration;
};

class LoggingCompanions final : public SyncCompanionFactory {
public:
    std::shared_ptr<CoordinatorLog> log = std::make_shared<CoordinatorLog>();
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) override;
    std::unique_ptr<CoordinatorCompanion> makeCoordinator(CoordinatorDependencies dependencies) override;
};

// How a step ended: "ok", the message of a failure found on this side
// (status 0), "status <n>" and the service's code for a service failure, or
// "url <code>" for a URL error.
QString outcomeOf(const std::function<void()> &step);

template <class R>
QJsonObject asJson(const R &record)
{
    return json::encode(record);
}

struct CycleFixture {
    // transport: when set, every attempt of the client goes through it.
    explicit CycleFixture(WharfenPromoTransport transport = {});

    QTemporaryDir folder;
    testsupport::FakeWharfenService fake;
    WharfenPromoAPI api;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<ScriptedSignIn> signIn = std::make_shared<ScriptedSignIn>();
    std::shared_ptr<LoggingCompanions> companions = std::make_shared<LoggingCompanions>();
    std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();
    WharfenOfflineStore store;
    std::unique_ptr<WharfenSyncController> controller;

    memberauth::WharfenMemberSession session() const { return fake.session(); }
    QUuid generation() const { return controller->generation(); }
    // Where the controller keeps app icons.
    QString iconFolder() const;
    // The account's saved snapshot, or none.
    std::optional<WharfenOfflineSnapshot> saved() const;
    // Quits and starts again: a new controller on the same files, signed in
    // and restored from the account's snapshot.
    void restart();
    // From now on every snapshot write fails.
    void breakStore() const;

private:
    void makeController();
};

// App "app-1" (App Store id "777") with offer "o1" whose Apple verification
// ("partial") holds the batches and counts their codes.
WharfenPromoProduct verifiedApp(const QList<WharfenAppleBatchVerification> &batches);
// The controller shows that app alone, its live list loaded.
void showVerifiedApp(CycleFixture &f, const QList<WharfenAppleBatchVerification> &batches);
// The Apple verification of the first offer of the first app shown.
WharfenAppleOfferVerification shownVerification(const WharfenSyncController &c);

} // namespace kippet::cycletest
