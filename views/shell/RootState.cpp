/*
 * Turns the signals of the window controller and its sync controller into what the main window
 * shows, and passes the window's input back to them. Most getters read the controllers afresh;
 * kept here are only the screen, the readiness, the one-column flag, whether an error was set, and
 * the held files. updateScreen is the hub: requests for the importer, the publish sheet or the
 * settings are ignored while the library is away, and it looks at their flags again once the
 * library shows. The three banners share hideLater, each with its own keyed task, so one wait can
 * be cancelled without touching the others.
 */
#include "views/shell/RootState.h"

#include "appinfo/AppInfo.h"
#include "appinfo/WhatsNew.h"
#include "library/models/LibraryModels.h"
#include "sync/WharfenSyncController.h"

#include <QSettings>

#include <algorithm>
#include <utility>

namespace kippet::shell {

// The controller and its sync controller must exist here, as both are used unchecked. Afterwards
// the controller is held weakly, so most methods test for it first.
RootState::RootState(KippetController *controller, RootEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_env(std::move(environment))
{
    // Missing hooks are filled in once, so later code calls them without a test. The context and
    // the settings hook may stay empty and are tested where they are used.
    if (!m_env.timer)
        m_env.timer = systemShellTimer();
    if (!m_env.now)
        m_env.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_env.requestReview)
        m_env.requestReview = [] { appinfo::requestReview(); };
    if (!m_env.retrySavedImports)
        m_env.retrySavedImports = [wharfen = QPointer<WharfenSyncController>(controller->wharfen())](
                                      QList<PromoOffer *> offers) -> QCoro::Task<void> {
            if (wharfen)
                co_await wharfen->retrySavedImports(std::move(offers));
        };
    WharfenSyncController *wharfen = controller->wharfen();
    // Starting values for the change checks in readinessChanged and importErrorChanged, which act
    // only on a difference.
    m_ready = wharfen->isReady();
    m_hadImportError = controller->importError().has_value();

    // Screen choice and the readiness watch.
    connect(controller, &KippetController::onboardingPresentedChanged, this, &RootState::updateScreen);
    // Any of these can change the readiness; readinessChanged drops the signals that leave it as
    // it was.
    for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                        &WharfenSyncController::offlineStorageErrorChanged})
        connect(wharfen, signal, this, &RootState::readinessChanged);
    // Detail pane.
    connect(wharfen, &WharfenSyncController::productsChanged, this, &RootState::detailChanged);
    // In one column, selecting an app opens the detail pane and clearing the selection returns to
    // the sidebar.
    connect(controller, &KippetController::selectedProductIDChanged, this, [this] {
        m_compactShowsDetail = m_controller->selectedProductID().has_value();
        Q_EMIT detailChanged();
    });
    connect(controller, &KippetController::selectedProductChosenAgain, this, [this] {
        if (!m_controller || !m_controller->selectedProductID())
            return;
        m_compactShowsDetail = true;
        Q_EMIT detailChanged();
        Q_EMIT appScreenRequested();
    });
    // Banners.
    connect(controller, &KippetController::copiedCodeChanged, this, &RootState::copiedCodeChanged);
    connect(controller, &KippetController::noticeChanged, this, &RootState::noticeChanged);
    connect(wharfen, &WharfenSyncController::importNoticeChanged, this, &RootState::importNoticeChanged);
    // Alert, overlays and the import hand-overs.
    connect(controller, &KippetController::importErrorChanged, this, &RootState::importErrorChanged);
    connect(controller, &KippetController::importNeedsFileSelectionChanged, this, &RootState::alertChanged);
    for (auto signal : {&KippetController::isDropTargetedChanged, &KippetController::isImportingChanged,
                        &KippetController::importStatusChanged, &KippetController::queuedImportFilesChanged,
                        &KippetController::pendingPublicationOffersChanged})
        connect(controller, signal, this, &RootState::overlaysChanged);
    connect(controller, &KippetController::importFlushIDChanged, this, [this] {
        if (m_screen == Screen::library && m_controller)
            m_controller->flushPendingImports(m_env.context);
    });
    // The signal also comes when the flag is lowered, so the value is tested before the window is
    // asked. The handlers below do the same.
    connect(controller, &KippetController::isImporterPresentedChanged, this, [this] {
        if (m_screen == Screen::library && m_controller && m_controller->isImporterPresented())
            Q_EMIT importerRequested();
    });
    connect(controller, &KippetController::importedOfferToPublishChanged, this, [this] {
        if (m_screen == Screen::library && m_controller && m_controller->importedOfferToPublish())
            Q_EMIT publishRequested(m_controller->importedOfferToPublish());
    });
    // What's New belongs to no account: it shows over the gate too, only
    // the introduction holds it back.
    connect(controller, &KippetController::whatsNewPresentedChanged, this, [this] {
        if (m_screen != Screen::onboarding && m_controller && m_controller->whatsNewPresented())
            Q_EMIT whatsNewRequested();
    });
    connect(controller, &KippetController::settingsPresentedChanged, this, [this] {
        if (m_screen == Screen::library && m_controller && m_controller->settingsPresented())
            Q_EMIT settingsRequested();
    });
    // The retry of saved imports: now, and after every completed sync.
    connect(wharfen, &WharfenSyncController::lastSyncedAtChanged, this, &RootState::retrySavedImports);

    // Assigned directly instead of through updateScreen, so construction announces no screen
    // change and hands nothing over. The introduction wins over readiness.
    m_screen = controller->onboardingPresented() ? Screen::onboarding : m_ready ? Screen::library : Screen::gate;
    m_compactShowsDetail = controller->selectedProductID().has_value();
    retrySavedImports();
}

RootState::~RootState() = default;

WharfenSyncController *RootState::sync() const { return m_controller ? m_controller->wharfen() : nullptr; }

int RootState::appCount() const { return sync() ? int(sync()->products().size()) : 0; }

void RootState::backToSidebar()
{
    if (!m_controller)
        return;
    // Clearing the selection is enough, as its change signal lowers the flag and announces the
    // detail pane. Without a selection there is no such signal, so the other branch does both
    // itself.
    if (m_controller->selectedProductID()) {
        m_controller->setSelectedProductID(std::nullopt);
    } else if (m_compactShowsDetail) {
        m_compactShowsDetail = false;
        Q_EMIT detailChanged();
    }
}

// Gives the selection only while its app is in the current list. With app A selected and only B
// and C listed the answer is none, though the selection itself stays.
std::optional<QString> RootState::detailProductID() const
{
    if (!m_controller || !m_controller->selectedProductID())
        return std::nullopt;
    for (const auto &product : sync()->products())
        if (product.id == *m_controller->selectedProductID())
            return product.id;
    return std::nullopt;
}

std::optional<QString> RootState::copiedText() const
{
    return m_controller ? m_controller->copiedCode() : std::nullopt;
}

std::optional<QString> RootState::noticeText() const
{
    if (sync() && sync()->importNotice())
        return sync()->importNotice();
    return m_controller ? m_controller->notice() : std::nullopt;
}

std::optional<QString> RootState::alertMessage() const
{
    // An error raised while another screen shows stays in the controller; updateScreen emits
    // alertChanged, so it comes up with the library.
    if (m_screen != Screen::library || !m_controller)
        return std::nullopt;
    return m_controller->importError();
}

bool RootState::alertOffersFileChoice() const { return m_controller && m_controller->importNeedsFileSelection(); }

bool RootState::dropOverlayShown() const
{
    return m_screen == Screen::library && m_controller && m_controller->isDropTargeted();
}

bool RootState::progressShown() const { return m_screen == Screen::library && m_controller && m_controller->isImporting(); }

std::optional<QString> RootState::progressStatus() const
{
    return m_controller ? m_controller->importStatus() : std::nullopt;
}

int RootState::queuedImports() const
{
    if (!m_controller)
        return 0;
    // Waiting files and offers still to be published count together: 2 files and 1 offer give 3.
    return int(m_controller->queuedImportFiles().size() + m_controller->pendingPublicationOffers().size());
}

void RootState::updateScreen()
{
    if (!m_controller)
        return;
    const Screen screen = m_controller->onboardingPresented() ? Screen::onboarding
                          : m_ready                           ? Screen::library
                                                              : Screen::gate;
    if (screen == m_screen)
        return;
    // Stored before the signals go out, because the alert and overlay getters that listeners then
    // call test m_screen.
    m_screen = screen;
    Q_EMIT screenChanged();
    Q_EMIT alertChanged();
    Q_EMIT overlaysChanged();
    if (screen != Screen::onboarding && m_controller->whatsNewPresented())
        Q_EMIT whatsNewRequested();
    if (screen != Screen::library)
        return;
    // Flags set and files opened while the library was away take effect now.
    requestReviewIfEligible();
    // The list is emptied before the call. The screen is already the library, so openURLs passes
    // the files on instead of holding them again.
    if (!m_heldOpenURLs.isEmpty())
        openURLs(std::exchange(m_heldOpenURLs, {}));
    // The signals for these flags were ignored while another screen showed, so the flags are read
    // again here.
    if (m_controller->isImporterPresented())
        Q_EMIT importerRequested();
    if (m_controller->importedOfferToPublish())
        Q_EMIT publishRequested(m_controller->importedOfferToPublish());
    if (m_controller->settingsPresented())
        Q_EMIT settingsRequested();
}

void RootState::readinessChanged()
{
    const bool ready = sync()->isReady();
    if (ready == m_ready)
        return;
    // Stored before the calls below, since updateScreen chooses the screen from it. During the
    // introduction the screen stays as it is, and the stored value counts once the introduction
    // ends.
    m_ready = ready;
    // Sign-out, a lost live app list or a storage error ends the imports.
    if (!ready)
        m_controller->resetImport();
    updateScreen();
}

// Waits, then runs the clearing step unless the ticket was cancelled. The arguments are taken by
// value because they have to outlive the caller's statement while the coroutine is suspended.
QCoro::Task<void> RootState::hideLater(std::chrono::milliseconds delay, kit::KeyedTask::Ticket ticket,
                                       std::function<void()> clear)
{
    QPointer<RootState> self(this);
    // A copy of its own keeps the timer alive through the sleep even if this object is deleted
    // meanwhile.
    const std::shared_ptr<ShellTimer> timer = m_env.timer;
    try {
        co_await timer->sleep(delay, ticket.token);
    } catch (const CancelledError &) {
        co_return;
    }
    // A sleep can finish just before its ticket is cancelled, so the token is tested again after
    // waking, along with whether this object still exists.
    if (!self || ticket.token.isCancelled())
        co_return;
    clear();
}

void RootState::copiedCodeChanged()
{
    Q_EMIT bannersChanged();
    // The old wait ends before a new one starts. If A is copied at 0 ms and B at 1500 ms, B stays
    // until 3700 ms instead of vanishing at 2200 ms. When the timer clears the code, this handler
    // runs again and stops at the test below.
    m_copiedHide.cancel();
    if (!m_controller->copiedCode())
        return;
    hideLater(copiedDelay, m_copiedHide.restart(), [controller = m_controller] {
        if (controller)
            controller->setCopiedCode(std::nullopt);
    });
}

void RootState::noticeChanged()
{
    Q_EMIT bannersChanged();
    m_noticeHide.cancel();
    if (!m_controller->notice())
        return;
    // The step captures the controller weakly and not this object, so it does nothing if the
    // controller is gone after the wait.
    hideLater(noticeDelay, m_noticeHide.restart(), [controller = m_controller] {
        if (controller)
            controller->setNotice(std::nullopt);
    });
}

void RootState::importNoticeChanged()
{
    Q_EMIT bannersChanged();
    m_importNoticeHide.cancel();
    const auto text = sync()->importNotice();
    if (!text)
        return;
    QPointer<WharfenSyncController> wharfen(sync());
    // The text is copied when the wait starts, to be compared with the notice then showing.
    hideLater(importNoticeDelay, m_importNoticeHide.restart(), [wharfen, remembered = *text] {
        // Only the text this timer was started for.
        if (wharfen && wharfen->importNotice() == remembered)
            wharfen->setImportNotice(std::nullopt);
    });
}

void RootState::importErrorChanged()
{
    const bool has = m_controller->importError().has_value();
    // True only for the step from an error to none. One error replaced by another leaves it false,
    // so the queue stays halted until the last alert is gone.
    const bool cleared = m_hadImportError && !has;
    m_hadImportError = has;
    Q_EMIT alertChanged();
    // The queue goes on after the alert.
    if (cleared)
        m_controller->processImportQueue(m_env.context);
}

void RootState::retrySavedImports()
{
    WharfenSyncController *wharfen = sync();
    const auto ticket = m_retry.restart(wharfen->lastSyncedAt() ? QVariant(*wharfen->lastSyncedAt()) : QVariant());
    // Before the first completed sync, or without a library context, there is nothing to retry
    // with.
    if (!wharfen->lastSyncedAt() || !m_env.context)
        return;
    QList<PromoOffer *> pending;
    try {
        // Only offers still marked as waiting for publication are collected; they go out together
        // as one list.
        for (PromoOffer *offer : m_env.context->fetch<PromoOffer>())
            if (offer->publicationPending())
                pending.append(offer);
    } catch (...) {
        return; // the library could not be read; the next sync tries again
    }
    if (pending.isEmpty())
        return;
    m_env.retrySavedImports(pending); // not waited for
    Q_UNUSED(ticket);
}

void RootState::dragHovered(bool hovering)
{
    // The start of a hover counts only on the library, but its end is passed on from any screen.
    // Otherwise a screen change during a drag would leave the overlay's flag set.
    if (m_controller && (m_screen == Screen::library || !hovering))
        m_controller->setIsDropTargeted(hovering);
}

bool RootState::dropURLs(const QList<QUrl> &urls)
{
    // A drop ends the drag without a separate leave event, so the flag is lowered first, even when
    // the files are then refused.
    if (m_controller)
        m_controller->setIsDropTargeted(false);
    if (m_screen != Screen::library || !m_controller)
        return false;
    return m_controller->acceptDroppedURLs(urls);
}

void RootState::openURLs(const QList<QUrl> &urls)
{
    if (!m_controller)
        return;
    if (m_screen != Screen::library) {
        // Later batches are added behind earlier ones, so the files are handed on in the order
        // they came.
        m_heldOpenURLs.append(urls);
        return;
    }
    // Each file goes in as a drop of its own, not as one batch.
    for (const QUrl &url : urls)
        m_controller->acceptDroppedURLs({url});
}

void RootState::importerFinished(KippetImporterResult result)
{
    if (!m_controller)
        return;
    // Lowered before the answer is handled, so that a request to open the importer again is not
    // undone here.
    m_controller->setIsImporterPresented(false);
    m_controller->handleImporterResult(std::move(result), m_env.context);
}

void RootState::alertClosed(AlertChoice choice)
{
    if (!m_controller)
        return;
    // The choice is passed on while the error is still set. Clearing the error then leads through
    // importErrorChanged to the restart of the queue.
    if (choice == AlertChoice::chooseFile)
        m_controller->chooseFileAgain();
    m_controller->setImportError(std::nullopt);
}

void RootState::publishSheetClosed()
{
    if (!m_controller)
        return;
    // The old offer is cleared first, so an offer set while the review finishes is not wiped.
    m_controller->setImportedOfferToPublish(nullptr);
    m_controller->finishReview(m_env.context);
}

void RootState::finishOnboarding()
{
    if (!m_controller)
        return;
    const auto settings = defaults();
    // The screen is not switched here; it follows through updateScreen when the controller signals
    // the end of the introduction.
    m_controller->finishOnboarding(*settings);
}

void RootState::whatsNewClosed(bool continued)
{
    if (!m_controller)
        return;
    // Only the continue action records the running version as seen. Any other way of closing
    // lowers the flag and leaves the stored version alone.
    if (continued) {
        const auto settings = defaults();
        settings->setValue(KippetController::whatsNewLastSeenVersionKey,
                           appinfo::normalizedVersion(appinfo::currentShortVersion()));
    }
    m_controller->setWhatsNewPresented(false);
}

void RootState::becameActive()
{
    if (m_screen == Screen::library)
        requestReviewIfEligible();
}

bool RootState::requestReviewIfEligible()
{
    // The introduction is tested besides the screen, as the controller may already present it
    // before m_screen has caught up.
    if (!m_controller || m_controller->onboardingPresented() || m_screen != Screen::library)
        return false;
    const auto settings = defaults();
    const QDateTime now = m_env.now();
    if (!appinfo::shouldRequestReview(now, *settings))
        return false;
    // Recorded before the request, with the same time as the check, so a call that comes in during
    // the prompt already finds this attempt.
    appinfo::recordReviewAttempt(now, *settings);
    m_env.requestReview();
    return true;
}

std::optional<int> RootState::chosenSidebarWidth() const
{
    bool ok = false;
    const int width = defaults()->value(sidebarWidthKey).toInt(&ok);
    // A missing or unreadable value counts as no choice, and so does zero or less. Others are
    // brought into range: 150 becomes 280 and 900 becomes 620.
    if (!ok || width <= 0)
        return std::nullopt;
    return std::clamp(width, sidebarMinimumWidth, sidebarMaximumWidth);
}

void RootState::sidebarResized(int width)
{
    // A width of zero or less is ignored and keeps the last stored choice.
    if (width > 0)
        defaults()->setValue(sidebarWidthKey, std::clamp(width, sidebarMinimumWidth, sidebarMaximumWidth));
}

std::unique_ptr<QSettings> RootState::defaults() const
{
    // Each call gives a settings object that the caller owns; without a hook it is the
    // application's default store.
    return m_env.defaults ? m_env.defaults() : std::make_unique<QSettings>();
}

} // namespace kippet::shell

#include "moc_RootState.cpp"
