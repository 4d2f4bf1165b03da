#pragma once

// The application's own state behind every window: what the window shows
// (sheets, banners, selection, drop target) and the import front end: files
// dropped, opened or chosen wait in one queue that belongs to one signed-in
// member; the queue turns them one at a time into drafts, commits each into
// the code library and hands the touched offers to the publish sheet, one
// at a time, waiting while the sheet is up.
//
// One instance per run, main thread only. Every property notifies only when
// its value really changes. Messages (importError, notice, importStatus)
// carry file names from archives and texts from the service: they are plain
// text and must be shown as such.
//
// Import work remembers `importGeneration` and the member at its start and,
// after every suspension, drops its result when a reset replaced the epoch
// (silently) or another member signed in (the run ends, files stay queued).

#include "library/import/ImportFileReader.h"
#include "library/import/PromoCSVParser.h"
#include "library/importing/ImportDraft.h"
#include "library/importing/OfferClassifyFields.h"
#include "library/models/LibraryModels.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/Clock.h"
#include "platform/async/Cancellation.h"
#include "platform/store/ModelContext.h"
#include "views/controller/ImportQueueSpool.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace kippet {

class WharfenPromoAPI;
class WharfenSyncController;
class SyncCompanionFactory;
struct WharfenPromoProduct;

// One file handed to the commit; the queue passes no classification (the
// user classifies in the publish sheet), manual entry passes its form's.
struct ImportCommitItem {
    CSVParseResult parsed;
    QString filename;
    std::optional<ImportClassification> classification;
};

// What the file importer answered: files, a cancel, or a failure. A cancel
// is an answer of its own, never an empty list.
struct KippetImporterResult {
    enum Kind { chosen, cancelled, failed };
    Kind kind = cancelled;
    QList<QUrl> urls;
    // The failure's description (kind failed).
    QString errorDescription;

    static KippetImporterResult files(QList<QUrl> urls) { return {chosen, std::move(urls), {}}; }
    static KippetImporterResult cancel() { return {cancelled, {}, {}}; }
    static KippetImporterResult failure(QString description) { return {failed, {}, std::move(description)}; }
};

// What the controller works with besides the sync controller; tests shorten
// the delays and keep the review-prompt count in a file of their own.
struct KippetControllerEnvironment {
    // The settings that count use sessions for the review prompt; none: the
    // application's settings.
    std::function<std::unique_ptr<QSettings>()> settings;
    // None: the system clock.
    std::shared_ptr<Clock> clock;
    // Drops arriving within this time are queued together.
    std::chrono::milliseconds flushDelay{150};
    // Wait before a chosen file is read from disk.
    std::chrono::milliseconds readDelay{75};
    // The short version stored when the onboarding ends; none: this build's.
    std::function<QString()> shortVersion;
    // The companions of a sync controller the window controller makes for
    // itself; none: companions that do nothing.
    std::shared_ptr<SyncCompanionFactory> companions;
    // Where the files the import queue holds are kept for the next start,
    // one folder per member; empty: they live in memory only.
    QString importSpoolFolder;
};

using ImportFiles = QList<KippetImportFile>;
using ImportReviews = QMap<QString, ImportDraft>;
using PromoOfferQueue = QList<QPointer<PromoOffer>>;
using OptionalMemberIdentity = std::optional<memberauth::WharfenMemberIdentity>;
using OptionalControllerText = std::optional<QString>;
// The running file read: cancelled by a reset; compared by identity.
using FileReadHandle = std::shared_ptr<CancellationSource>;

class KippetController : public QObject {
    Q_OBJECT
    Q_PROPERTY(kippet::OptionalControllerText selectedProductID READ selectedProductID WRITE setSelectedProductID
                   NOTIFY selectedProductIDChanged)
    Q_PROPERTY(kippet::PromoOffer *importedOfferToPublish READ importedOfferToPublish WRITE setImportedOfferToPublish
                   NOTIFY importedOfferToPublishChanged)
    Q_PROPERTY(QUuid importGeneration READ importGeneration WRITE setImportGeneration NOTIFY importGenerationChanged)
    Q_PROPERTY(kippet::PromoOfferQueue pendingPublicationOffers READ pendingPublicationOffers WRITE
                   setPendingPublicationOffers NOTIFY pendingPublicationOffersChanged)
    Q_PROPERTY(bool isImporterPresented READ isImporterPresented WRITE setIsImporterPresented NOTIFY
                   isImporterPresentedChanged)
    Q_PROPERTY(bool settingsPresented READ settingsPresented WRITE setSettingsPresented NOTIFY settingsPresentedChanged)
    Q_PROPERTY(bool whatsNewPresented READ whatsNewPresented WRITE setWhatsNewPresented NOTIFY whatsNewPresentedChanged)
    Q_PROPERTY(bool onboardingPresented READ onboardingPresented WRITE setOnboardingPresented NOTIFY
                   onboardingPresentedChanged)
    Q_PROPERTY(kippet::OptionalControllerText notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(kippet::OptionalControllerText copiedCode READ copiedCode WRITE setCopiedCode NOTIFY copiedCodeChanged)
    Q_PROPERTY(kippet::OptionalControllerText selectedOfferIdentity READ selectedOfferIdentity WRITE
                   setSelectedOfferIdentity NOTIFY selectedOfferIdentityChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setIsDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool isImporting READ isImporting WRITE setIsImporting NOTIFY isImportingChanged)
    Q_PROPERTY(kippet::OptionalControllerText importError READ importError WRITE setImportError NOTIFY
                   importErrorChanged)
    Q_PROPERTY(bool importNeedsFileSelection READ importNeedsFileSelection WRITE setImportNeedsFileSelection NOTIFY
                   importNeedsFileSelectionChanged)
    Q_PROPERTY(bool waitingForFilePickerRetry READ waitingForFilePickerRetry WRITE setWaitingForFilePickerRetry NOTIFY
                   waitingForFilePickerRetryChanged)
    Q_PROPERTY(kippet::FileReadHandle currentFileRead READ currentFileRead WRITE setCurrentFileRead NOTIFY
                   currentFileReadChanged)
    Q_PROPERTY(qint64 importFlushID READ importFlushID WRITE setImportFlushID NOTIFY importFlushIDChanged)
    Q_PROPERTY(kippet::ImportReviews importReviews READ importReviews WRITE setImportReviews NOTIFY importReviewsChanged)
    Q_PROPERTY(kippet::ImportFiles pendingImportFiles READ pendingImportFiles WRITE setPendingImportFiles NOTIFY
                   pendingImportFilesChanged)
    Q_PROPERTY(kippet::ImportFiles queuedImportFiles READ queuedImportFiles WRITE setQueuedImportFiles NOTIFY
                   queuedImportFilesChanged)
    Q_PROPERTY(kippet::store::ModelContext *importContext READ importContext WRITE setImportContext NOTIFY
                   importContextChanged)
    Q_PROPERTY(kippet::store::ModelContext *activeReviewContext READ activeReviewContext WRITE setActiveReviewContext
                   NOTIFY activeReviewContextChanged)
    Q_PROPERTY(kippet::OptionalMemberIdentity queuedIdentity READ queuedIdentity WRITE setQueuedIdentity NOTIFY
                   queuedIdentityChanged)
    Q_PROPERTY(bool processingImportQueue READ processingImportQueue WRITE setProcessingImportQueue NOTIFY
                   processingImportQueueChanged)
    Q_PROPERTY(kippet::OptionalControllerText activeReviewIdentity READ activeReviewIdentity WRITE
                   setActiveReviewIdentity NOTIFY activeReviewIdentityChanged)
    Q_PROPERTY(kippet::OptionalControllerText importStatus READ importStatus WRITE setImportStatus NOTIFY
                   importStatusChanged)
    Q_PROPERTY(kippet::OptionalControllerText appDownloadImportProductID READ appDownloadImportProductID WRITE
                   setAppDownloadImportProductID NOTIFY appDownloadImportProductIDChanged)
    Q_PROPERTY(bool canImport READ canImport NOTIFY canImportChanged)

public:
    // Messages of the import front end.
    static inline const QString notReadyMessage =
        QStringLiteral("Sign in and download your live Wharfen apps before importing codes.");
    static inline const QString chooseUsableFileMessage =
        QStringLiteral("Choose a CSV, text file, or ZIP from App Store Connect.");
    static inline const QString dropUsableFileMessage =
        QStringLiteral("Drop a CSV, text file, or ZIP from App Store Connect.");
    static inline const QString manualCodeMessage = QStringLiteral("Enter a single code without spaces.");
    static inline const QString manualLinkMessage =
        QStringLiteral("Use the matching HTTPS Apple redemption link, or leave it blank.");
    // Settings keys.
    static inline const QString hasCompletedOnboardingKey = QStringLiteral("kippet.hasCompletedOnboarding");
    static inline const QString whatsNewLastSeenVersionKey = QStringLiteral("kippet.whatsNewLastSeenVersion");
    // The byte limit of a file read from disk.
    static constexpr qint64 readLimit = PromoCSVParser::maximumBytes;
    static constexpr int manualCodeMaximumLength = 128;

    // Reads the onboarding flag from `defaults` (not kept). Without a sync
    // controller, makes one (with a promo client of its own) and owns both;
    // without a reader, the application's file reader.
    explicit KippetController(QSettings &defaults, WharfenSyncController *wharfen = nullptr,
                              std::shared_ptr<KippetImportReading> importFileReader = {},
                              KippetControllerEnvironment environment = {}, QObject *parent = nullptr);
    ~KippetController() override;

    WharfenSyncController *wharfen() const { return m_wharfen; }
    KippetImportReading &importFileReader() const { return *m_importFileReader; }

    // ---- observed state ----
    const OptionalControllerText &selectedProductID() const { return m_selectedProductID; }
    PromoOffer *importedOfferToPublish() const { return m_importedOfferToPublish.data(); }
    const QUuid &importGeneration() const { return m_importGeneration; }
    const PromoOfferQueue &pendingPublicationOffers() const { return m_pendingPublicationOffers; }
    bool isImporterPresented() const { return m_isImporterPresented; }
    bool settingsPresented() const { return m_settingsPresented; }
    bool whatsNewPresented() const { return m_whatsNewPresented; }
    bool onboardingPresented() const { return m_onboardingPresented; }
    const OptionalControllerText &notice() const { return m_notice; }
    const OptionalControllerText &copiedCode() const { return m_copiedCode; }
    const OptionalControllerText &selectedOfferIdentity() const { return m_selectedOfferIdentity; }
    bool isDropTargeted() const { return m_isDropTargeted; }
    bool isImporting() const { return m_isImporting; }
    const OptionalControllerText &importError() const { return m_importError; }
    bool importNeedsFileSelection() const { return m_importNeedsFileSelection; }
    bool waitingForFilePickerRetry() const { return m_waitingForFilePickerRetry; }
    const FileReadHandle &currentFileRead() const { return m_currentFileRead; }
    qint64 importFlushID() const { return m_importFlushID; }
    const ImportReviews &importReviews() const { return m_importReviews; }
    const ImportFiles &pendingImportFiles() const { return m_pendingImportFiles; }
    const ImportFiles &queuedImportFiles() const { return m_queuedImportFiles; }
    store::ModelContext *importContext() const { return m_importContext.data(); }
    store::ModelContext *activeReviewContext() const { return m_activeReviewContext.data(); }
    const OptionalMemberIdentity &queuedIdentity() const { return m_queuedIdentity; }
    bool processingImportQueue() const { return m_processingImportQueue; }
    const OptionalControllerText &activeReviewIdentity() const { return m_activeReviewIdentity; }
    const OptionalControllerText &importStatus() const { return m_importStatus; }
    const OptionalControllerText &appDownloadImportProductID() const { return m_appDownloadImportProductID; }

    // Signed in, live app list loaded and not empty, no offline-storage
    // error. Guards every import entry.
    bool canImport() const;

    // ---- entry of files (KippetControllerEntry.cpp) ----
    // The file importer's accepted extensions (lower case; none at all is
    // accepted too) and its name filters.
    static const QStringList &importableExtensions();
    static const QStringList &importableNameFilters();
    // Local files that are not folders and whose extension is accepted, in
    // order, each not read yet.
    static ImportFiles importFiles(const QList<QUrl> &urls);
    // Dropped or opened files: kept until the flush tick raises
    // importFlushID. False when nothing usable was dropped or the front end
    // is not ready.
    bool acceptDroppedURLs(const QList<QUrl> &urls);
    // Called when importFlushID changed: queues the pending files.
    QCoro::Task<void> flushPendingImports(store::ModelContext *context);
    QCoro::Task<void> handleImporterResult(KippetImporterResult result, store::ModelContext *context);
    // "Choose File…" of the import alert: opens the importer for a re-pick.
    void chooseFileAgain();
    QCoro::Task<void> importPickedURLs(QList<QUrl> urls, store::ModelContext *context, bool atFront);
    QCoro::Task<void> enqueueImportFiles(ImportFiles files, store::ModelContext *context, bool atFront);
    // Drops all import work at once; running work notices the new epoch.
    void resetImport();
    // Once the front end is ready and idle: the files the signed-in member's
    // queue still held when the application last quit are queued again, in
    // their order, as if dropped. Runs by itself when canImport turns true.
    void restoreKeptImports();
    // The publish sheet closed: ends the review and resumes the queue.
    QCoro::Task<void> finishReview(store::ModelContext *context);
    std::optional<ImportDraft> draftForOffer(const PromoOffer *offer) const;
    void finishOnboarding(QSettings &defaults);

    // ---- the queue (KippetControllerQueue.cpp) ----
    QCoro::Task<void> processImportQueue(store::ModelContext *context);
    // Clears the run's flags unless a reset overtook the run.
    void endQueueRun(const QUuid &epoch);
    // The first live app whose App Store id is the first code's app id; with
    // no code, the first live app without an App Store id.
    static const WharfenPromoProduct *matchingLiveProduct(const QList<WharfenPromoProduct> &products,
                                                          const CSVParseResult &parsed);

    // ---- commit and publication queue (KippetControllerCommit.cpp) ----
    // Writes the items into the library, stamps and queues the touched
    // offers, saves and sets the notice. Runs as one step (never suspends).
    bool commitDraft(const QList<ImportCommitItem> &items, store::ModelContext *context,
                     const std::optional<ImportDraft> &reviewDraft, const QString &importIntentID,
                     const OptionalMemberIdentity &expectedIdentity);
    // Shows the next offer of the queue that is still valid.
    void presentNextPublication();
    // The signed-in account's prefix of library identities:
    // <bytes>:<workspace><bytes>:<member>.
    std::optional<QString> accountScope() const;
    static std::optional<QString> libraryAppName(const QString &adamId, store::ModelContext *context);

    // ---- manual code and history (KippetControllerManual.cpp) ----
    bool importManualCode(const QString &code, const QString &linkText, const QString &adamId,
                          const OfferClassifyFields &form, store::ModelContext *context);
    // Deletes the offers this member published from this workspace that take
    // no part in an import or publication now; the number of codes deleted.
    // Throws the store's error.
    qint64 clearLocalImportHistory(store::ModelContext *context);

    // ---- setters: store, and notify only on a change ----
    void setSelectedProductID(const OptionalControllerText &value);
    void setImportedOfferToPublish(PromoOffer *value);
    void setImportGeneration(const QUuid &value);
    void setPendingPublicationOffers(const PromoOfferQueue &value);
    void setIsImporterPresented(bool value);
    void setSettingsPresented(bool value);
    void setWhatsNewPresented(bool value);
    void setOnboardingPresented(bool value);
    void setNotice(const OptionalControllerText &value);
    void setCopiedCode(const OptionalControllerText &value);
    void setSelectedOfferIdentity(const OptionalControllerText &value);
    void setIsDropTargeted(bool value);
    void setIsImporting(bool value);
    void setImportError(const OptionalControllerText &value);
    void setImportNeedsFileSelection(bool value);
    void setWaitingForFilePickerRetry(bool value);
    void setCurrentFileRead(const FileReadHandle &value);
    void setImportFlushID(qint64 value);
    void setImportReviews(const ImportReviews &value);
    void setPendingImportFiles(const ImportFiles &value);
    void setQueuedImportFiles(const ImportFiles &value);
    void setImportContext(store::ModelContext *value);
    void setActiveReviewContext(store::ModelContext *value);
    void setQueuedIdentity(const OptionalMemberIdentity &value);
    void setProcessingImportQueue(bool value);
    void setActiveReviewIdentity(const OptionalControllerText &value);
    void setImportStatus(const OptionalControllerText &value);
    void setAppDownloadImportProductID(const OptionalControllerText &value);

Q_SIGNALS:
    void selectedProductIDChanged();
    // The selected app was chosen again in the sidebar: its own screen
    // should show, over whatever page of it is open.
    void selectedProductChosenAgain();
    void importedOfferToPublishChanged();
    void importGenerationChanged();
    void pendingPublicationOffersChanged();
    void isImporterPresentedChanged();
    void settingsPresentedChanged();
    void whatsNewPresentedChanged();
    void onboardingPresentedChanged();
    void noticeChanged();
    void copiedCodeChanged();
    void selectedOfferIdentityChanged();
    void isDropTargetedChanged();
    void isImportingChanged();
    void importErrorChanged();
    void importNeedsFileSelectionChanged();
    void waitingForFilePickerRetryChanged();
    void currentFileReadChanged();
    void importFlushIDChanged();
    void importReviewsChanged();
    void pendingImportFilesChanged();
    void queuedImportFilesChanged();
    void importContextChanged();
    void activeReviewContextChanged();
    void queuedIdentityChanged();
    void processingImportQueueChanged();
    void activeReviewIdentityChanged();
    void importStatusChanged();
    void appDownloadImportProductIDChanged();
    void canImportChanged();

private:
    template <class T>
    void write(T &member, const T &value, void (KippetController::*changed)())
    {
        if (member == value)
            return;
        member = value;
        Q_EMIT(this->*changed)();
    }
    // The session's identity, or none.
    OptionalMemberIdentity sessionIdentity() const;
    void removeReview(const QString &identity);
    void updateCanImport();
    // The file the queue run works on, kept on disk with the queue until it
    // is committed or dropped.
    void setImportInProgress(const std::optional<KippetImportFile> &file);
    // Writes the queued member's file in progress and queue to the spool
    // when they differ from what it holds.
    void keepImportQueue();

    std::unique_ptr<WharfenPromoAPI> m_ownedAPI;
    std::unique_ptr<WharfenSyncController> m_ownedWharfen;
    WharfenSyncController *m_wharfen = nullptr;
    std::shared_ptr<KippetImportReading> m_importFileReader;
    KippetControllerEnvironment m_environment;
    bool m_canImport = false;
    ImportQueueSpool m_importSpool;
    std::optional<KippetImportFile> m_importInProgress;
    // What the spool holds, for whom.
    OptionalMemberIdentity m_keptIdentity;
    ImportFiles m_keptFiles;

    OptionalControllerText m_selectedProductID;
    QPointer<PromoOffer> m_importedOfferToPublish;
    QUuid m_importGeneration;
    PromoOfferQueue m_pendingPublicationOffers;
    bool m_isImporterPresented = false;
    bool m_settingsPresented = false;
    bool m_whatsNewPresented = false;
    bool m_onboardingPresented = true;
    OptionalControllerText m_notice;
    OptionalControllerText m_copiedCode;
    OptionalControllerText m_selectedOfferIdentity;
    bool m_isDropTargeted = false;
    bool m_isImporting = false;
    OptionalControllerText m_importError;
    bool m_importNeedsFileSelection = false;
    bool m_waitingForFilePickerRetry = false;
    FileReadHandle m_currentFileRead;
    qint64 m_importFlushID = 0;
    ImportReviews m_importReviews;
    ImportFiles m_pendingImportFiles;
    ImportFiles m_queuedImportFiles;
    QPointer<store::ModelContext> m_importContext;
    QPointer<store::ModelContext> m_activeReviewContext;
    OptionalMemberIdentity m_queuedIdentity;
    bool m_processingImportQueue = false;
    OptionalControllerText m_activeReviewIdentity;
    OptionalControllerText m_importStatus;
    OptionalControllerText m_appDownloadImportProductID;
};

} // namespace kippet
