#pragma once

// The one controller behind code generation. It serves one live app at a
// time, keeps the signed-in account's saved generation requests, loads the
// app's App Store purchases and one purchase's generation options, and moves
// generation jobs forward on the service: prepare, start, resume, adopt a
// batch, import, cancel, check a saved request and bring the new codes to
// this device.
//
// Save first: every request and every job action is written into the
// account's saved-request file, marked as of uncertain outcome, before it is
// sent, and exactly the saved bytes are sent. A lost answer leaves the
// request marked until a status check or a later job answer resolves it, so
// a second batch is never created by accident.
//
// Everything runs on the main thread. The controller follows the account
// through a scope key and an epoch that every reset replaces; every
// asynchronous step drops its results when either changed while it waited,
// and when the controller itself is gone.

#include "api/records/AppleGenerationRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "generation/GenerationIntents.h"
#include "generation/GenerationRequest.h"
#include "generation/GenerationSetup.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/Clock.h"
#include "platform/async/Cancellation.h"
#include "sync/ErrorKinds.h"
#include "sync/SyncCompanions.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace kippet {

class WharfenCodeGenerationController : public QObject, public CodeGenerationCompanion {
    Q_OBJECT
    Q_PROPERTY(QList<WharfenApplePurchase> purchases READ purchases NOTIFY purchasesChanged)
    Q_PROPERTY(std::optional<WharfenAppleGenerationOptions> options READ options NOTIFY optionsChanged)
    Q_PROPERTY(std::optional<QDateTime> optionsLoadedAt READ optionsLoadedAt NOTIFY optionsLoadedAtChanged)
    Q_PROPERTY(QList<WharfenGenerationIntent> intents READ intents NOTIFY intentsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(std::optional<QString> progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<WharfenGenerationSetupIssue> setupIssue READ setupIssue NOTIFY setupIssueChanged)
    Q_PROPERTY(std::optional<QUrl> setupURL READ setupURL NOTIFY setupURLChanged)
    Q_PROPERTY(std::optional<QString> storageError READ storageError NOTIFY storageErrorChanged)
    Q_PROPERTY(std::optional<QString> finishingSyncError READ finishingSyncError NOTIFY finishingSyncErrorChanged)
    Q_PROPERTY(std::optional<QString> scope READ scope NOTIFY scopeChanged)
    Q_PROPERTY(QString epoch READ epoch NOTIFY epochChanged)
    Q_PROPERTY(qint64 catalogSequence READ catalogSequence NOTIFY catalogSequenceChanged)
    Q_PROPERTY(qint64 optionsSequence READ optionsSequence NOTIFY optionsSequenceChanged)
    Q_PROPERTY(std::optional<QString> productContext READ productContext NOTIFY productContextChanged)
    Q_PROPERTY(std::optional<QString> purchasesLoadedFor READ purchasesLoadedFor NOTIFY purchasesLoadedForChanged)

public:
    using Session = memberauth::WharfenMemberSession;

    // The message of an unreadable saved-request file.
    static const QString storageErrorMessage;
    // The confirmation phrase that the "start" action carries.
    static const QString startConfirmation;
    static constexpr int maximumAutomaticResumes = 6;
    static constexpr int maximumCatalogPages = 100;
    static constexpr qsizetype maximumCatalogPurchases = 20000;
    static constexpr qint64 optionsReuseMilliseconds = 300000;
    // Seconds a prepare or an action may take.
    static constexpr double actionTimeout = 90;

    enum class Sequence { catalog, options };

    explicit WharfenCodeGenerationController(CodeGenerationDependencies dependencies, QObject *parent = nullptr);
    ~WharfenCodeGenerationController() override;

    // Where "now" comes from (the system clock unless a test sets one).
    void setClock(std::shared_ptr<Clock> clock);

    // ---- CodeGenerationCompanion
    void reset() override;
    QObject *object() override { return this; }

    // ---- state, scope and saved requests
    void selectProduct(const QString &productID, const Session &session);
    // The app's unfinished saved request: the first of its requests that is
    // not discarded and has no job, an unfinished job, or a finished job
    // whose codes still have to reach this device.
    std::optional<WharfenGenerationIntent> activeIntent(const QString &productID) const;
    void loadIntentsIfNeeded(const Session &session);
    bool isCurrent(const QString &epoch, const Session &session) const;
    // Saves the list (dropping the oldest finished requests while it is too
    // large) and then publishes it. Throws the storage error while the file
    // is unreadable, and every save failure.
    void saveIntents(const QList<WharfenGenerationIntent> &intents, const Session &session);

    // ---- purchases and options
    QCoro::Task<bool> loadPurchases(QString productID, Session session, CancellationToken token = {});
    QCoro::Task<void> loadOptions(QString productID, WharfenApplePurchase purchase, Session session,
                                  CancellationToken token = {});
    std::optional<WharfenAppleGenerationOptions> reusableOptions(const WharfenApplePurchase &purchase,
                                                                 const QDateTime &now) const;
    void finishLoading(const QString &epoch, const Session &session, qint64 sequence, Sequence which);

    // ---- jobs
    QCoro::Task<void> refreshSavedGenerations(QString productID, Session session, CancellationToken token = {});
    // Folds a job of the service into its saved request and saves the list.
    void recordJob(const WharfenGenerationJob &job, const QString &requestID, const Session &session);
    // Takes an Apple setup problem out of a failed service call.
    void applySetupIssue(const std::exception_ptr &error);

    // ---- generation
    QCoro::Task<std::optional<WharfenGenerationIntent>> prepareGeneration(WharfenGenerationRequest request,
                                                                         QString productID, Session session,
                                                                         bool startImmediately,
                                                                         CancellationToken token = {});
    QCoro::Task<void> performAction(QString requestID, QString action, QJsonObject body, Session session,
                                    QString epoch, CancellationToken token = {});
    QCoro::Task<void> autoResume(QString requestID, Session session, QString epoch, CancellationToken token = {});
    bool handleRejectedRequest(const std::exception_ptr &error, const QString &requestID, const Session &session,
                               bool allowBadRequest);
    QCoro::Task<void> checkSavedRequest(QString requestID, Session session, CancellationToken token = {});
    QCoro::Task<void> syncAfterImport(WharfenGenerationJob job, Session session, QString epoch);
    // Closes a saved request that the service refused before it became a
    // job (once its choices are to be refreshed), or one whose job the
    // service reports completed while its device sync is still open; true
    // when it was closed.
    bool discardUnstartedRequest(const QString &requestID, const Session &session);
    QCoro::Task<void> continueJob(QString requestID, Session session, std::optional<QString> batchID,
                                  std::optional<qint64> resetGeneration, qint64 webCodeCount,
                                  CancellationToken token = {});
    QCoro::Task<void> retryDeviceSync(QString requestID, Session session);
    QCoro::Task<bool> cancelUnstartedReview(QString requestID, Session session, CancellationToken token = {});

    // ---- observed state
    const QList<WharfenApplePurchase> &purchases() const { return m_purchases; }
    const std::optional<WharfenAppleGenerationOptions> &options() const { return m_options; }
    const std::optional<QDateTime> &optionsLoadedAt() const { return m_optionsLoadedAt; }
    const QList<WharfenGenerationIntent> &intents() const { return m_intents; }
    bool isLoading() const { return m_isLoading; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString> &progress() const { return m_progress; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<WharfenGenerationSetupIssue> &setupIssue() const { return m_setupIssue; }
    const std::optional<QUrl> &setupURL() const { return m_setupURL; }
    const std::optional<QString> &storageError() const { return m_storageError; }
    const std::optional<QString> &finishingSyncError() const { return m_finishingSyncError; }
    const std::optional<QString> &scope() const { return m_scope; }
    const QString &epoch() const { return m_epoch; }
    qint64 catalogSequence() const { return m_catalogSequence; }
    qint64 optionsSequence() const { return m_optionsSequence; }
    const std::optional<QString> &productContext() const { return m_productContext; }
    const std::optional<QString> &purchasesLoadedFor() const { return m_purchasesLoadedFor; }

Q_SIGNALS:
    void purchasesChanged();
    void optionsChanged();
    void optionsLoadedAtChanged();
    void intentsChanged();
    void isLoadingChanged();
    void isWorkingChanged();
    void progressChanged();
    void errorMessageChanged();
    void setupIssueChanged();
    void setupURLChanged();
    void storageErrorChanged();
    void finishingSyncErrorChanged();
    void scopeChanged();
    void epochChanged();
    void catalogSequenceChanged();
    void optionsSequenceChanged();
    void productContextChanged();
    void purchasesLoadedForChanged();

private:
    using Self = QPointer<WharfenCodeGenerationController>;

    template <class T>
    void assign(T &field, T value, void (WharfenCodeGenerationController::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }
    void setIsWorking(bool value) { assign(m_isWorking, value, &WharfenCodeGenerationController::isWorkingChanged); }
    void setProgress(std::optional<QString> value)
    {
        assign(m_progress, std::move(value), &WharfenCodeGenerationController::progressChanged);
    }
    void setErrorMessage(std::optional<QString> value)
    {
        assign(m_errorMessage, std::move(value), &WharfenCodeGenerationController::errorMessageChanged);
    }
    void setIsLoading(bool value) { assign(m_isLoading, value, &WharfenCodeGenerationController::isLoadingChanged); }
    void setSetupProblem(std::optional<WharfenGenerationSetupIssue> issue, std::optional<QUrl> url);
    void setIntents(QList<WharfenGenerationIntent> intents)
    {
        assign(m_intents, std::move(intents), &WharfenCodeGenerationController::intentsChanged);
    }

    bool canAccess(const QString &productID) const;
    QDateTime now() const { return m_clock->now(); }
    const WharfenGenerationIntent *findIntent(const QString &requestID) const;
    // isCurrent for a controller that may be gone.
    static bool stillCurrent(const Self &self, const QString &epoch, const Session &session)
    {
        return self && self->isCurrent(epoch, session);
    }
    // Clears isWorking and progress at the end of an operation that is
    // still current.
    static void endWork(const Self &self, const QString &epoch, const Session &session);
    // Forgets the saved import body that the service refused as stale, as
    // long as it is still the one that was sent.
    void dropRefusedImport(const QString &requestID, const QByteArray &sentBody, const Session &session);
    // The failure of a prepare or a continued action, shown with its prefix.
    void reportSendFailure(const std::exception_ptr &error, const QString &prefix,
                           const std::optional<QString> &setupProductID);

    WharfenPromoAPI *m_api = nullptr;
    WharfenOfflineStore m_store;
    std::function<bool(const QString &)> m_canAccessProduct;
    std::function<QCoro::Task<void>(QString, QString)> m_refreshCatalog;
    std::shared_ptr<Clock> m_clock;

    QList<WharfenApplePurchase> m_purchases;
    std::optional<WharfenAppleGenerationOptions> m_options;
    std::optional<QDateTime> m_optionsLoadedAt;
    QList<WharfenGenerationIntent> m_intents;
    bool m_isLoading = false;
    bool m_isWorking = false;
    std::optional<QString> m_progress;
    std::optional<QString> m_errorMessage;
    std::optional<WharfenGenerationSetupIssue> m_setupIssue;
    std::optional<QUrl> m_setupURL;
    std::optional<QString> m_storageError;
    std::optional<QString> m_finishingSyncError;
    std::optional<QString> m_scope;
    QString m_epoch;
    qint64 m_catalogSequence = 0;
    qint64 m_optionsSequence = 0;
    std::optional<QString> m_productContext;
    std::optional<QString> m_purchasesLoadedFor;
};

// The controller as the sync controller owns it (what the application's
// companion factory hands out).
std::unique_ptr<CodeGenerationCompanion> makeCodeGenerationCompanion(CodeGenerationDependencies dependencies);

namespace generation {

// The user-facing description of a failure.
QString describe(const std::exception_ptr &error);

} // namespace generation

} // namespace kippet
