#pragma once

// What the sync controller's tests share: a sign-in that a test scripts, a
// companion factory that records what the controller asks of its
// companions, records of a small live app list, and one fixture that puts a
// controller on the fake Wharfen service with its files in a temporary
// folder, a clock that stands still and a client that retries at once.

#include "api/WharfenPromoAPI.h"
#include "sync/WharfenSyncController.h"
#include "tests/support/FakeWharfenService.h"

#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kippet::synctest {

class FakeSignIn : public QObject, public WharfenSignIn {
    Q_OBJECT
public:
    // What the sign-in library holds in the Secret Service.
    std::optional<memberauth::WharfenMemberSession> stored;
    // What the next browser sign-in returns (and stores), or its error.
    std::optional<memberauth::WharfenMemberSession> nextSession;
    std::exception_ptr signInError;
    std::exception_ptr loadError;
    std::exception_ptr clearError;
    // While set, the browser stays open until release().
    bool holdBrowser = false;
    int loads = 0;
    int clears = 0;

    void release() { Q_EMIT released(); }

    QCoro::Task<memberauth::WharfenMemberSession> signIn(CancellationToken token = {}) override;
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>> loadSession() override;
    QCoro::Task<void> clearSession() override;
    QCoro::Task<std::optional<memberauth::WharfenMemberSession>>
    sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token = {}) override;

Q_SIGNALS:
    void released();
};

struct CompanionLog {
    int codeGenerationsMade = 0;
    int coordinatorsMade = 0;
    int codeGenerationResets = 0;
    int coordinatorResets = 0;
    int startupWork = 0;
    QList<memberauth::WharfenMemberSession> sessions;
    std::optional<CodeGenerationDependencies> codeGeneration;
    std::optional<CoordinatorDependencies> coordinator;
};

class RecordingCompanions : public SyncCompanionFactory {
public:
    std::shared_ptr<CompanionLog> log = std::make_shared<CompanionLog>();
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) override;
    std::unique_ptr<CoordinatorCompanion> makeCoordinator(CoordinatorDependencies dependencies) override;
};

// The first app of liveApp() and its first offer.
inline const QString app = QStringLiteral("app-1");
inline const QString offer = QStringLiteral("offer-1");

// A live app with the given offers (each "offer-<n>" named "Offer <n>").
WharfenPromoProduct liveApp(const QString &id, int offers = 1, const QString &status = QStringLiteral("active"));
// A hand-out of that offer holding the codes.
WharfenHandoff handoff(const QString &id, const QString &productID, const QString &offerID,
                       const QStringList &codeIDs);
WharfenPromoPolicy policy(qint64 offlineCodes = 5, qint64 webCodes = 100, qint64 schema = 1);
// The live app list answer.
QJsonObject catalogAnswer(const QList<WharfenPromoProduct> &products,
                          const std::optional<WharfenPromoPolicy> &policy = std::nullopt,
                          std::optional<qint64> catalogVersion = 2, std::optional<qint64> bankSyncVersion = {},
                          std::optional<qint64> bankSnapshotVersion = {});

struct SyncFixture {
    SyncFixture();

    QTemporaryDir folder;
    testsupport::FakeWharfenService fake;
    WharfenPromoAPI api;
    std::shared_ptr<FakeSignIn> signIn = std::make_shared<FakeSignIn>();
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<RecordingCompanions> companions = std::make_shared<RecordingCompanions>();
    WharfenOfflineStore store;
    bool windowOpen = true;
    std::unique_ptr<WharfenSyncController> controller;

    // What the controller is built with: the fake's client, this folder and clock.
    WharfenSyncDependencies dependencies();
    memberauth::WharfenMemberSession session() const { return fake.session(); }
    // Writes the account's snapshot file as given.
    void writeSnapshot(const QByteArray &bytes) const;
    void writeSnapshot(const WharfenOfflineSnapshot &snapshot) const;
    QString snapshotPath() const;
    // The live app list route.
    testsupport::FakeWharfenService::Route &catalog();
    // Signs in (the browser returns session()) and waits for the first cycle.
    void signInNow();
};

} // namespace kippet::synctest
