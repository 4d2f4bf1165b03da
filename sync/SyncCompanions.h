#pragma once

// The two controllers that the sync controller owns but cannot include:
// code generation (generation/) and the availability coordinator
// (coordinator/) sit above sync/ in the build, so the sync controller sees
// them only through these interfaces. The application hands the sync
// controller a SyncCompanionFactory (app/) that builds the real ones; tests
// hand it fakes.
//
// Every callback in the dependency records holds the sync controller weakly
// and has a fixed answer once it is gone: `catalog` an empty list,
// `canUseApp` and `canAccessProduct` false, `recheckBatch` 0, and the others
// fail with CancelledError.

#include "api/records/LiveAppRecords.h"
#include "api/records/PurchaseAvailability.h"
#include "library/offer/AppleVerification.h"
#include "memberauth/MemberAuthRecords.h"
#include "sync/WharfenOfflineStore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace kippet {

class WharfenPromoAPI;

// What the code-generation controller is created with.
struct CodeGenerationDependencies {
    // The sync controller's client; outlives the companion.
    WharfenPromoAPI *api = nullptr;
    WharfenOfflineStore store;
    // Whether the sync controller is ready and the app is a live, active app.
    std::function<bool(const QString &productID)> canAccessProduct;
    // After the service saved generated codes into an offer: reload the live
    // app list and reserve this device's offline stock of the offer. Runs on
    // the main thread; may throw.
    std::function<QCoro::Task<void>(QString productID, QString offerID)> refreshCatalog;
};

// What the sync controller calls on the code-generation controller.
class CodeGenerationCompanion {
public:
    virtual ~CodeGenerationCompanion() = default;
    // Forgets everything of the previous account and starts a new epoch so
    // that running work drops its results. Never fails.
    virtual void reset() = 0;
    // The controller as the views observe it (a QObject with properties).
    virtual QObject *object() = 0;
};

// What the availability coordinator is created with.
struct CoordinatorDependencies {
    WharfenPromoAPI *api = nullptr;
    WharfenOfflineStore store;
    // The live app list as the sync controller holds it now.
    std::function<QList<WharfenPromoProduct>()> catalog;
    // Signed in, live list loaded and no offline-storage error.
    std::function<bool()> canUseApp;
    // Merges a purchase-availability result into a live app and saves the
    // snapshot; may throw the offline-storage error.
    std::function<void(const QString &productID, const QString &appStoreID, const WharfenPurchaseAvailability &)>
        applyAvailability;
    // Reloads the live app list for the current session; may throw.
    std::function<QCoro::Task<void>()> refreshCatalog;
    // Re-checks one Apple batch (product, offer, batch, attempt time);
    // answers the number of verification requests sent.
    std::function<QCoro::Task<int>(QString productID, QString offerID, QString batchID, QDateTime attemptAt)>
        recheckBatch;
    // The current time; holds no reference to the sync controller.
    std::function<QDateTime()> now;
};

// What the sync controller calls on the availability coordinator.
class CoordinatorCompanion {
public:
    virtual ~CoordinatorCompanion() = default;
    // Adopts the session; a new account scope resets the state and loads the
    // preferences of that scope. Never fails.
    virtual void updateSession(const memberauth::WharfenMemberSession &session) = 0;
    // Cancels its tasks and forgets session, scope, state, errors and flags.
    virtual void reset() = 0;
    // Sends the queued hidden-app changes; errors go to the coordinator's
    // own message, never to the caller.
    virtual QCoro::Task<void> syncVisibility() = 0;
    // In the foreground and usable: the startup purchase scan (once per
    // foreground period) and the activation re-check.
    virtual void scheduleStartupWork() = 0;
    // Starts or resumes the purchase-availability scan.
    virtual void startPurchaseScan(bool force, std::optional<QString> productID) = 0;
    // Records that a batch's activation was re-checked at that time and
    // saves the preferences; throws without a session or when the file
    // cannot be written.
    virtual void recordActivationAttempt(const WharfenAppleBatchVerification &batch, const QDateTime &attemptAt) = 0;
    // The coordinator as the views observe it.
    virtual QObject *object() = 0;
};

// Builds the companions; each is made at most once per sync controller, on
// first use.
class SyncCompanionFactory {
public:
    virtual ~SyncCompanionFactory() = default;
    virtual std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) = 0;
    virtual std::unique_ptr<CoordinatorCompanion> makeCoordinator(CoordinatorDependencies dependencies) = 0;
};

} // namespace kippet
