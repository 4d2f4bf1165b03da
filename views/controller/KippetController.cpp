/*
 * Sets up the controller, follows the sync controller's readiness and keeps the import queue on
 * disk. When the sync signals turn canImport true, restoreKeptImports loads the member's kept
 * files into the pending list, and a timer then raises importFlushID, the same tick that queues
 * dropped files. Once the queue has an identity, changes to it or to the file in progress go
 * through keepImportQueue to the spool. The setters compare before they store, so a signal means a
 * real change, and slots already see the new value.
 */
#include "views/controller/KippetController.h"

#include "api/WharfenPromoAPI.h"
#include "appinfo/WhatsNew.h"
#include "sync/WharfenSyncController.h"

#include <QSettings>
#include <QTimer>

namespace kippet {

KippetController::KippetController(QSettings &defaults, WharfenSyncController *wharfen,
                                   std::shared_ptr<KippetImportReading> importFileReader,
                                   KippetControllerEnvironment environment, QObject *parent)
    : QObject(parent),
      m_importFileReader(std::move(importFileReader)),
      m_environment(std::move(environment)),
      m_importGeneration(QUuid::createUuid())
{
    // Empty parts of the environment are filled in here once, so later code can call them without
    // checking.
    if (!m_importFileReader)
        m_importFileReader = std::make_shared<KippetImportFileReader>();
    if (!m_environment.settings)
        m_environment.settings = [] { return std::make_unique<QSettings>(); };
    if (!m_environment.clock)
        m_environment.clock = Clock::system();
    if (!m_environment.shortVersion)
        m_environment.shortVersion = [] { return appinfo::currentShortVersion(); };

    if (wharfen) {
        // A sync controller passed in stays the caller's: only the plain pointer is kept, so it
        // has to live as long as this object uses it.
        m_wharfen = wharfen;
    } else {
        m_ownedAPI = std::make_unique<WharfenPromoAPI>();
        WharfenSyncDependencies dependencies;
        dependencies.api = m_ownedAPI.get();
        dependencies.companions = m_environment.companions;
        m_ownedWharfen = std::make_unique<WharfenSyncController>(std::move(dependencies));
        m_wharfen = m_ownedWharfen.get();
    }
    // A missing key reads as false, so a first run shows the onboarding.
    m_onboardingPresented = !defaults.value(hasCompletedOnboardingKey, false).toBool();
    m_importSpool = ImportQueueSpool(m_environment.importSpoolFolder);

    // Takes the starting value before the signals are connected, because updateCanImport acts only
    // on a difference from it.
    m_canImport = canImport();
    for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                        &WharfenSyncController::offlineStorageErrorChanged, &WharfenSyncController::productsChanged})
        connect(m_wharfen, signal, this, &KippetController::updateCanImport);
    // If the front end is ready from the start, no change to true will follow, so the restore has
    // to be started here. It needs the spool and m_canImport set above.
    if (m_canImport)
        restoreKeptImports();
}

KippetController::~KippetController()
{
    // Asks a file read that is still running to stop, as nobody is left to take its result.
    if (m_currentFileRead)
        m_currentFileRead->cancel();
    // The sync controller goes before the promo client it uses.
    m_ownedWharfen.reset();
}

bool KippetController::canImport() const
{
    return m_wharfen->isSignedIn() && m_wharfen->hasLoadedCatalog() && !m_wharfen->offlineStorageError()
        && !m_wharfen->products().isEmpty();
}

void KippetController::updateCanImport()
{
    const bool now = canImport();
    // The four signals fire for many changes that leave the answer as it was, such as a product
    // list growing from 3 to 4 apps. Only a switch between ready and not ready goes on.
    if (now == m_canImport)
        return;
    // Stored before the signal, since restoreKeptImports checks this member. It is read again
    // afterwards because a slot may have changed it.
    m_canImport = now;
    Q_EMIT canImportChanged();
    if (m_canImport)
        restoreKeptImports();
}

void KippetController::restoreKeptImports()
{
    // Loads only while no import work is in memory. Otherwise files that are both queued and kept
    // on disk would come in a second time.
    if (!m_importSpool.isEnabled() || !m_canImport || m_queuedIdentity || !m_queuedImportFiles.isEmpty()
        || !m_pendingImportFiles.isEmpty() || m_processingImportQueue)
        return;
    const OptionalMemberIdentity identity = sessionIdentity();
    if (!identity)
        return;
    // Loading leaves the folder as it is, so the files remain on disk while they are pending and
    // are rewritten only once the queue itself is kept.
    const ImportFiles kept = m_importSpool.load(*identity);
    if (kept.isEmpty())
        return;
    // The drop's way in: flushed together with anything dropped meanwhile.
    setPendingImportFiles(kept);
    // With this object as context the timer does not fire after its destruction. The new id is
    // worked out when it fires, so it differs from the current one and the change signal is sent.
    QTimer::singleShot(m_environment.flushDelay, this, [this] { setImportFlushID(m_importFlushID + 1); });
}

// Passing none drops the file from disk as well, because the queue is written again without it.
void KippetController::setImportInProgress(const std::optional<KippetImportFile> &file)
{
    m_importInProgress = file;
    keepImportQueue();
}

void KippetController::keepImportQueue()
{
    if (!m_importSpool.isEnabled() || !m_queuedIdentity)
        return;
    // The file in progress goes in front so that a restart begins with it: with A in progress and
    // B, C queued, the disk holds A, B, C. Setting A here before it leaves the queue keeps it on
    // disk throughout; in the other order B, C alone are written for a moment.
    ImportFiles files = m_queuedImportFiles;
    if (m_importInProgress)
        files.prepend(*m_importInProgress);
    // The setters call this even when nothing changed, so equal content is not written again. The
    // identity is compared too, because the same files for another member belong in another
    // folder.
    if (m_keptIdentity == m_queuedIdentity && m_keptFiles == files)
        return;
    m_importSpool.save(*m_queuedIdentity, files);
    m_keptIdentity = m_queuedIdentity;
    m_keptFiles = files;
}

OptionalMemberIdentity KippetController::sessionIdentity() const
{
    if (!m_wharfen->session())
        return std::nullopt;
    return m_wharfen->session()->identity;
}

void KippetController::removeReview(const QString &identity)
{
    if (!m_importReviews.contains(identity))
        return;
    // Works on a copy, because the setter compares with the member: a change made in place would
    // look equal and send no signal.
    ImportReviews reviews = m_importReviews;
    reviews.remove(identity);
    setImportReviews(reviews);
}

std::optional<ImportDraft> KippetController::draftForOffer(const PromoOffer *offer) const
{
    if (!offer)
        return std::nullopt;
    const auto found = m_importReviews.constFind(offer->identity());
    if (found == m_importReviews.cend())
        return std::nullopt;
    // Returns a copy, so the draft stays usable when the reviews change afterwards.
    return *found;
}

void KippetController::finishOnboarding(QSettings &defaults)
{
    // Both keys are written before the sheet closes, so a slot on that change reads the new
    // values. The settings passed in have to be the ones the constructor reads, or the onboarding
    // shows again.
    defaults.setValue(hasCompletedOnboardingKey, true);
    defaults.setValue(whatsNewLastSeenVersionKey, appinfo::normalizedVersion(m_environment.shortVersion()));
    setOnboardingPresented(false);
}

// ---- setters ----

void KippetController::setSelectedProductID(const OptionalControllerText &value)
{
    write(m_selectedProductID, value, &KippetController::selectedProductIDChanged);
}

void KippetController::setImportedOfferToPublish(PromoOffer *value)
{
    // Compared by hand because write needs both arguments to be of one type, and here a QPointer
    // meets a plain pointer. When the offer is destroyed the QPointer turns null by itself,
    // without the change signal.
    if (m_importedOfferToPublish.data() == value)
        return;
    m_importedOfferToPublish = value;
    Q_EMIT importedOfferToPublishChanged();
}

void KippetController::setImportGeneration(const QUuid &value)
{
    write(m_importGeneration, value, &KippetController::importGenerationChanged);
}

void KippetController::setPendingPublicationOffers(const PromoOfferQueue &value)
{
    write(m_pendingPublicationOffers, value, &KippetController::pendingPublicationOffersChanged);
}

void KippetController::setIsImporterPresented(bool value)
{
    write(m_isImporterPresented, value, &KippetController::isImporterPresentedChanged);
}

void KippetController::setSettingsPresented(bool value)
{
    write(m_settingsPresented, value, &KippetController::settingsPresentedChanged);
}

void KippetController::setWhatsNewPresented(bool value)
{
    write(m_whatsNewPresented, value, &KippetController::whatsNewPresentedChanged);
}

void KippetController::setOnboardingPresented(bool value)
{
    write(m_onboardingPresented, value, &KippetController::onboardingPresentedChanged);
}

void KippetController::setNotice(const OptionalControllerText &value)
{
    write(m_notice, value, &KippetController::noticeChanged);
}

void KippetController::setCopiedCode(const OptionalControllerText &value)
{
    write(m_copiedCode, value, &KippetController::copiedCodeChanged);
}

void KippetController::setSelectedOfferIdentity(const OptionalControllerText &value)
{
    write(m_selectedOfferIdentity, value, &KippetController::selectedOfferIdentityChanged);
}

void KippetController::setIsDropTargeted(bool value)
{
    write(m_isDropTargeted, value, &KippetController::isDropTargetedChanged);
}

void KippetController::setIsImporting(bool value)
{
    write(m_isImporting, value, &KippetController::isImportingChanged);
}

void KippetController::setImportError(const OptionalControllerText &value)
{
    write(m_importError, value, &KippetController::importErrorChanged);
}

void KippetController::setImportNeedsFileSelection(bool value)
{
    write(m_importNeedsFileSelection, value, &KippetController::importNeedsFileSelectionChanged);
}

void KippetController::setWaitingForFilePickerRetry(bool value)
{
    write(m_waitingForFilePickerRetry, value, &KippetController::waitingForFilePickerRetryChanged);
}

void KippetController::setCurrentFileRead(const FileReadHandle &value)
{
    write(m_currentFileRead, value, &KippetController::currentFileReadChanged);
}

void KippetController::setImportFlushID(qint64 value)
{
    write(m_importFlushID, value, &KippetController::importFlushIDChanged);
}

void KippetController::setImportReviews(const ImportReviews &value)
{
    write(m_importReviews, value, &KippetController::importReviewsChanged);
}

void KippetController::setPendingImportFiles(const ImportFiles &value)
{
    write(m_pendingImportFiles, value, &KippetController::pendingImportFilesChanged);
}

void KippetController::setQueuedImportFiles(const ImportFiles &value)
{
    write(m_queuedImportFiles, value, &KippetController::queuedImportFilesChanged);
    // Runs after the change signal and reads the member, not the argument. If a slot sets the
    // queue again, the inner call writes the newer list and this one finds nothing left to do.
    keepImportQueue();
}

void KippetController::setImportContext(store::ModelContext *value)
{
    // Does not take ownership: the context may be destroyed elsewhere, after which the getter
    // returns null.
    if (m_importContext.data() == value)
        return;
    m_importContext = value;
    Q_EMIT importContextChanged();
}

void KippetController::setActiveReviewContext(store::ModelContext *value)
{
    if (m_activeReviewContext.data() == value)
        return;
    m_activeReviewContext = value;
    Q_EMIT activeReviewContextChanged();
}

// Does not write the spool itself. The identity has to be set before the queue for the files to be
// kept, and the queue emptied before the identity is cleared, or the member's folder keeps its old
// content.
void KippetController::setQueuedIdentity(const OptionalMemberIdentity &value)
{
    write(m_queuedIdentity, value, &KippetController::queuedIdentityChanged);
}

void KippetController::setProcessingImportQueue(bool value)
{
    write(m_processingImportQueue, value, &KippetController::processingImportQueueChanged);
}

void KippetController::setActiveReviewIdentity(const OptionalControllerText &value)
{
    write(m_activeReviewIdentity, value, &KippetController::activeReviewIdentityChanged);
}

void KippetController::setImportStatus(const OptionalControllerText &value)
{
    write(m_importStatus, value, &KippetController::importStatusChanged);
}

void KippetController::setAppDownloadImportProductID(const OptionalControllerText &value)
{
    write(m_appDownloadImportProductID, value, &KippetController::appDownloadImportProductIDChanged);
}

} // namespace kippet

#include "moc_KippetController.cpp"
