#pragma once

// The Generate Codes sheet of one live app, without widgets: the form's
// fields, everything the sheet shows derived from them and from the
// controllers, the request the form stands for, and the operations its
// buttons start.
//
// Two loads run while the sheet shows, each tied to a key: the app's saved
// requests and purchase choices (keyed by the account scope) and the chosen
// purchase's options (keyed by the purchase). A new key cancels the old run
// and starts a new one; closing the sheet cancels both. What the user
// started (a generation, a status check, a job step) runs to its end even
// when the sheet closes: the saved request and the controller outlive it.

#include "generation/GenerationIntents.h"
#include "generation/GenerationRequest.h"
#include "generation/GenerationSetup.h"
#include "generation/PaidDownloadCheck.h"
#include "kit/KippetKeyedTask.h"
#include "sync/WharfenSyncController.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kippet {

class Clock;
class WharfenCodeGenerationController;

namespace generationview {

// The quantity and Promo Page share remembered per app.
struct KippetGenerateDefaults {
    qint64 count = 0;
    qint64 webCount = 0;

    // "kippet.generate.defaults." followed by the app's id.
    static QString storageKey(const QString &productID);
    // Stores the value as JSON {"count", "webCount"} under the app's key.
    static void save(const QString &productID, QSettings &settings, const KippetGenerateDefaults &value);
    // The stored value; none when nothing is stored or it does not read
    // (both members must be integers; other members are ignored).
    static std::optional<KippetGenerateDefaults> load(const QString &productID, QSettings &settings);
};

// The default Apple reference name: the purchase's name cut at whole
// characters (grapheme clusters) to at most 64 UTF-16 code units.
QString defaultReferenceName(const QString &purchaseName);
// The day three calendar months after `now` in Pacific time, "yyyy-MM-dd"
// (a day the month lacks falls back to its last day); empty when the
// calendar gives none.
QString defaultExpiry(const QDateTime &now);
// How the Promo Page share and the quantity follow the purchase's options.
qint64 clampedCount(qint64 count, const WharfenAppleGenerationRange &range);

// What the sheet's main part shows.
enum class GenerateMainPart { editableForm, savedRequest, preparing, none };
// Which case of the saved-request panel applies.
enum class SavedRequestCase { result, preparing, noJob, review };
// The bottom bar: absent, an empty space, or the buttons.
enum class ActionBarMode { absent, empty, buttons };

// One button of the action area.
struct GenerateButton {
    enum class Kind { generate, refreshChoices, checkStatus, continueJob, changeChoices, syncToDevice, done };
    Kind kind;
    QString title;
    bool enabled = true;
    bool primary = true;
};

class GenerateCodesState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString purchaseKey READ purchaseKey WRITE setPurchaseKey NOTIFY changed)
    Q_PROPERTY(bool hasPaidDownload READ hasPaidDownload NOTIFY changed)
    Q_PROPERTY(bool purchaseChoicesLoaded READ purchaseChoicesLoaded NOTIFY changed)
    Q_PROPERTY(bool loadingPurchaseChoices READ loadingPurchaseChoices NOTIFY changed)
    Q_PROPERTY(QString offerID READ offerID WRITE setOfferID NOTIFY changed)
    Q_PROPERTY(QString referenceName READ referenceName WRITE setReferenceName NOTIFY changed)
    Q_PROPERTY(QString publicName READ publicName WRITE setPublicName NOTIFY changed)
    Q_PROPERTY(qint64 count READ count WRITE setCount NOTIFY changed)
    Q_PROPERTY(QString expiresOn READ expiresOn WRITE setExpiresOn NOTIFY changed)
    Q_PROPERTY(QString environment READ environment WRITE setEnvironment NOTIFY changed)
    Q_PROPERTY(QString duration READ duration WRITE setDuration NOTIFY changed)
    Q_PROPERTY(QString introEligibility READ introEligibility WRITE setIntroEligibility NOTIFY changed)
    Q_PROPERTY(bool autoRenew READ autoRenew WRITE setAutoRenew NOTIFY changed)
    Q_PROPERTY(bool website READ website WRITE setWebsite NOTIFY changed)
    Q_PROPERTY(qint64 webCount READ webCount WRITE setWebCount NOTIFY changed)
    Q_PROPERTY(QString candidateID READ candidateID WRITE setCandidateID NOTIFY changed)
    Q_PROPERTY(bool moreOptionsExpanded READ moreOptionsExpanded WRITE setMoreOptionsExpanded NOTIFY changed)
    Q_PROPERTY(bool refreshingChoices READ refreshingChoices NOTIFY changed)
    Q_PROPERTY(bool submitted READ submitted NOTIFY changed)
    Q_PROPERTY(QString currentScope READ currentScope NOTIFY changed)
    Q_PROPERTY(bool idle READ isIdle NOTIFY changed)

public:
    using Session = memberauth::WharfenMemberSession;
    using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;
    using SetupLinkOpener = kippet::SetupLinkOpener;

    static const QString appDownloadKey; // "appDownload"
    static const QString newOfferKey;    // "new"

    GenerateCodesState(WharfenSyncController &sync, WharfenPromoProduct product, bool canImportAppCodes,
                       std::function<void()> importAppCodes, QObject *parent = nullptr);
    ~GenerateCodesState() override;

    // ---- what tests and the application may replace
    void setSettingsFactory(SettingsFactory factory) { m_settings = std::move(factory); }
    // Where the App Store lookup of the paid-download check goes.
    void setLookupConnection(AppStoreLookupConnection connection) { m_lookup = std::move(connection); }
    void setClock(std::shared_ptr<const Clock> clock);
    void setLinkOpener(SetupLinkOpener opener) { m_opener = std::move(opener); }

    // "Now" as the sheet's rules read it.
    QDateTime now() const;

    // ---- lifecycle: the sheet shows / closes
    void appear();
    void disappear();
    bool isShown() const { return m_shown; }
    // No load and no operation of this sheet runs.
    bool isIdle() const { return m_running == 0; }

    // ---- inputs
    const WharfenPromoProduct &product() const { return m_product; }
    bool canImportAppCodes() const { return m_canImportAppCodes; }
    void importAppCodes();
    WharfenSyncController *sync() const { return m_sync; }
    WharfenCodeGenerationController *controller() const;

    // ---- fields
    const QString &purchaseKey() const { return m_purchaseKey; }
    void setPurchaseKey(const QString &key);
    bool hasPaidDownload() const { return m_hasPaidDownload; }
    bool purchaseChoicesLoaded() const { return m_purchaseChoicesLoaded; }
    bool loadingPurchaseChoices() const { return m_loadingPurchaseChoices; }
    const QString &offerID() const { return m_offerID; }
    void setOfferID(const QString &id);
    const QString &referenceName() const { return m_referenceName; }
    void setReferenceName(const QString &name);
    const QString &publicName() const { return m_publicName; }
    void setPublicName(const QString &name);
    qint64 count() const { return m_count; }
    void setCount(qint64 count);
    const QString &expiresOn() const { return m_expiresOn; }
    void setExpiresOn(const QString &day);
    const QString &environment() const { return m_environment; }
    void setEnvironment(const QString &environment);
    const QSet<QString> &customers() const { return m_customers; }
    void setCustomers(const QSet<QString> &customers);
    void setCustomer(const QString &code, bool on);
    const QSet<QString> &territories() const { return m_territories; }
    void setTerritories(const QSet<QString> &territories);
    void setTerritory(const QString &id, bool on);
    const QString &duration() const { return m_duration; }
    void setDuration(const QString &duration);
    const QString &introEligibility() const { return m_introEligibility; }
    void setIntroEligibility(const QString &mode);
    bool autoRenew() const { return m_autoRenew; }
    void setAutoRenew(bool on);
    bool website() const { return m_website; }
    void setWebsite(bool on);
    qint64 webCount() const { return m_webCount; }
    void setWebCount(qint64 count);
    const std::optional<QString> &activeIntentID() const { return m_activeIntentID; }
    void setActiveIntentID(const std::optional<QString> &id);
    const QString &candidateID() const { return m_candidateID; }
    void setCandidateID(const QString &id);
    const QString &loadedScope() const { return m_loadedScope; }
    const std::optional<WharfenGenerationRequest> &restoredRequest() const { return m_restoredRequest; }
    void setRestoredRequest(const std::optional<WharfenGenerationRequest> &request);
    bool moreOptionsExpanded() const { return m_moreOptionsExpanded; }
    void setMoreOptionsExpanded(bool expanded);
    bool refreshingChoices() const { return m_refreshingChoices; }
    bool submitted() const { return m_submitted; }

    // ---- derived values, computed at every read
    std::optional<WharfenGenerationIntent> activeIntent() const;
    std::optional<WharfenGenerationSetupIssue> setupIssue() const;
    std::optional<QUrl> setupURL() const;
    std::optional<WharfenPromoProduct> liveProduct() const;
    QList<WharfenGenerationIntent> otherOpenIntents() const;
    QStringList purchaseKeys() const;
    std::optional<WharfenAppleGenerationOptions> selectedOptions() const;
    std::optional<WharfenApplePurchase> selectedPurchase() const;
    QString currentScope() const;
    // The form as a request; a new request id at every read.
    std::optional<WharfenGenerationRequest> request() const;
    std::optional<QString> validationMessage() const;

    // ---- layout decisions
    GenerateMainPart mainPart() const;
    SavedRequestCase savedRequestCase(const WharfenGenerationIntent &intent) const;
    bool isJobBusy() const;
    bool isSubmitting() const;
    bool isFinished() const;
    bool showsCancelButton() const { return !isFinished(); }
    QString cancelTitle() const;
    ActionBarMode actionBarMode() const;
    bool actionBarEnabled() const;
    // The progress section's text; none: no section.
    std::optional<QString> progressText() const;
    // The error section's text; none: no section.
    std::optional<QString> errorText() const;
    bool showsDeviceSyncWarning() const;
    QString deviceSyncWarningText() const;
    bool isOwner() const;
    bool isCheckingSetup() const;
    // The validation line above the buttons; none: no line.
    std::optional<QString> validationLine() const;
    QList<GenerateButton> buttons() const;
    QString continueTitle(const WharfenGenerationIntent &intent) const;
    bool continueEnabled(const WharfenGenerationIntent &intent) const;
    QString generateTitle() const;

    // ---- texts of the sections
    QString offerDisplayName(const WharfenAppleGenerationOffer &offer) const;
    QString newOfferSummary(const WharfenAppleGenerationOptions &options) const;
    QString requestTargetName() const;
    QString preparingDetailText() const;
    QString privateShareText() const;
    static QString purchaseIcon(const QString &purchaseKey, const std::optional<WharfenApplePurchase> &purchase);
    static QString durationTitle(const QString &code);
    static QString candidateSummary(const WharfenGenerationCandidate &candidate);
    static QString resultDetailText(const WharfenGenerationJob &job);
    static QString importRetryNote(const QByteArray &actionJSON);
    static bool readsAsObject(const std::optional<QByteArray> &actionJSON);
    // The count range of the quantity row for the current environment.
    std::optional<WharfenAppleGenerationRange> countRange() const;

    // ---- operations (each runs as its own task)
    void reloadOffers();
    void reloadPurchases();
    void checkSetupAgain();
    void openSetupURL();
    void press(GenerateButton::Kind kind);
    void cancelOrClose();
    void chooseEarlierRequest(const QString &id) { setActiveIntentID(id); }
    void selectAllTerritories();

    // ---- the task bodies (awaitable for tests)
    QCoro::Task<void> loadScope(CancellationToken token = {});
    QCoro::Task<void> loadSelectedPurchaseOptions(CancellationToken token = {});
    QCoro::Task<void> loadPurchaseChoices(Session session, bool reuse, CancellationToken token = {});
    QCoro::Task<void> runCheckSetupAgain();
    QCoro::Task<bool> checkPaidDownload(CancellationToken token = {});
    void applyPurchaseOptions(const WharfenAppleGenerationOptions &options);

Q_SIGNALS:
    void changed();
    // The sheet is to close.
    void dismissRequested();

private:
    class Running;
    friend class Running;
    template <class T>
    void assign(T &field, T value)
    {
        if (field == value)
            return;
        field = std::move(value);
        notify();
    }
    void notify();
    std::optional<Session> session() const;
    std::unique_ptr<QSettings> openSettings() const;
    void watchScope();
    void restartPurchaseTask();
    void startScopeTask();
    void setHasPaidDownload(bool value) { assign(m_hasPaidDownload, value); }
    void setPurchaseChoicesLoaded(bool value) { assign(m_purchaseChoicesLoaded, value); }
    void setLoadingPurchaseChoices(bool value) { assign(m_loadingPurchaseChoices, value); }
    void setRefreshingChoices(bool value) { assign(m_refreshingChoices, value); }
    void setSubmitted(bool value) { assign(m_submitted, value); }
    void resetForScope(const QString &scope);
    QCoro::Task<void> runScopeTask(kit::KeyedTask::Ticket ticket);
    QCoro::Task<void> runPurchaseTask(kit::KeyedTask::Ticket ticket);
    QCoro::Task<void> generate();
    QCoro::Task<void> act(GenerateButton::Kind kind, WharfenGenerationIntent intent);
    QCoro::Task<void> restoreFromSavedRequest(WharfenGenerationIntent intent, Session session);
    QCoro::Task<void> cancelPreparedAndDismiss(WharfenGenerationIntent intent, Session session);

    QPointer<WharfenSyncController> m_sync;
    QPointer<WharfenCodeGenerationController> m_controller;
    WharfenPromoProduct m_product;
    bool m_canImportAppCodes = false;
    std::function<void()> m_importAppCodes;
    SettingsFactory m_settings;
    AppStoreLookupConnection m_lookup;
    std::shared_ptr<const Clock> m_clock;
    SetupLinkOpener m_opener;

    kit::KeyedTask m_scopeTask;
    kit::KeyedTask m_purchaseTask;
    bool m_shown = false;
    int m_running = 0;
    bool m_notifying = false;

    QString m_purchaseKey;
    bool m_hasPaidDownload = false;
    bool m_purchaseChoicesLoaded = false;
    bool m_loadingPurchaseChoices = false;
    QString m_offerID;
    QString m_referenceName;
    QString m_publicName;
    qint64 m_count = 500;
    QString m_expiresOn;
    QString m_environment = QStringLiteral("production");
    QSet<QString> m_customers;
    QSet<QString> m_territories;
    QString m_duration;
    QString m_introEligibility;
    bool m_autoRenew = false;
    bool m_website = false;
    qint64 m_webCount = 0;
    std::optional<QString> m_activeIntentID;
    QString m_candidateID;
    QString m_loadedScope;
    std::optional<WharfenGenerationRequest> m_restoredRequest;
    bool m_moreOptionsExpanded = false;
    bool m_refreshingChoices = false;
    bool m_submitted = false;
};

} // namespace generationview
} // namespace kippet
