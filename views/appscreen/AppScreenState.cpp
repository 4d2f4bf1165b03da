/*
 * Answers the screen's questions by asking the sync controller, the window's controller and the
 * library afresh; the visible offers are kept, so that a change in them can be told from other
 * changes. Signals from those sources are folded into changed(), offersChanged() and
 * stagedChanged(), after which a listener reads the getters again. startGenerationCheck() raises
 * the checking flag and starts a coroutine, which lowers it after raising the generating flag,
 * opening the importer or finding another account. The end of the sheet has to be reported through
 * generationSheetDismissed(), since that is where a pending import gets opened.
 */
#include "views/appscreen/AppScreenState.h"

#include "api/livelist/LiveListDerived.h"
#include "api/livelist/OfferRules.h"
#include "appinfo/AppInfo.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContext.h"
#include "views/controller/KippetController.h"
#include "views/handout/OfferRedemption.h"

#include <QDesktopServices>

namespace kippet::appscreen {

AppScreenState::AppScreenState(KippetController &controller, WharfenPromoProduct product,
                               store::ModelContext *context, AppScreenHooks hooks, QObject *parent)
    : QObject(parent), m_controller(&controller), m_sync(controller.wharfen()), m_product(std::move(product)),
      m_context(context), m_hooks(std::move(hooks))
{
    WharfenSyncController *sync = m_sync;
    connect(sync, &WharfenSyncController::productsChanged, this, &AppScreenState::productsChanged);
    connect(sync, &WharfenSyncController::handoffsChanged, this, &AppScreenState::productsChanged);
    // A batch counts as staged for one member and workspace, so a new session can change the
    // staged list although the library itself did not change.
    connect(sync, &WharfenSyncController::sessionChanged, this, [this] {
        Q_EMIT stagedChanged();
        Q_EMIT changed();
    });
    for (auto signal : {&WharfenSyncController::isWorkingChanged, &WharfenSyncController::errorMessageChanged,
                        &WharfenSyncController::masterCopiesChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                        &WharfenSyncController::offlineStorageErrorChanged})
        connect(sync, signal, this, &AppScreenState::changed);
    connect(&controller, &KippetController::canImportChanged, this, &AppScreenState::changed);
    if (context)
        connect(context, &store::ModelContext::didSave, this, [this](const QSet<QString> &) { Q_EMIT stagedChanged(); });
    // Set directly and without a signal, as nobody can be connected to this object yet;
    // productsChanged() compares against this first list.
    m_visible = kippet::visibleOffers(currentProduct(), sync->handoffs());
}

// Also runs when handoffs change, because the visible offers are computed from both.
// offersChanged() is sent just when the list differs, sparing the cards a rebuild, while changed()
// always follows for the name, star and summary.
void AppScreenState::productsChanged()
{
    const QList<WharfenPromoPool> visible = m_sync ? kippet::visibleOffers(currentProduct(), m_sync->handoffs())
                                                   : QList<WharfenPromoPool>();
    if (visible != m_visible) {
        m_visible = visible;
        Q_EMIT offersChanged();
    }
    Q_EMIT changed();
}

// Looks the app up by id on each call and returns a copy, so the result stays valid when the live
// list is replaced. An app that has left the list keeps showing the record the screen was opened
// with.
WharfenPromoProduct AppScreenState::currentProduct() const
{
    if (m_sync) {
        for (const WharfenPromoProduct &live : m_sync->products()) {
            if (live.id == m_product.id)
                return live;
        }
    }
    return m_product;
}

QList<WharfenPromoPool> AppScreenState::visibleOffers() const { return m_visible; }

QString AppScreenState::summaryText() const
{
    return m_sync ? inventorySummaryText(currentProduct(), m_sync->clock().now()) : QString();
}

bool AppScreenState::isStarred() const { return currentProduct().isStarred.value_or(false); }

// ---- staged batches ----

bool AppScreenState::isStagedForApp(const PromoOffer &offer, const OptionalMemberSession &session,
                                    const WharfenPromoProduct &product)
{
    if (!session)
        return false;
    if (offer.stagedWorkspaceID() != session->identity.workspaceID ||
        offer.stagedMemberID() != session->identity.memberID)
        return false;
    // Either match is enough: the App Store id, when the app has one, or the product id recorded
    // on the batch at publication.
    const bool sameApp = (product.appStoreId && *product.appStoreId == offer.adamId()) ||
                         offer.publishedProductID() == product.id;
    if (!sameApp)
        return false;
    // A batch without a published workspace has yet to be sent. One that has a workspace stays
    // listed while its publication is pending and drops out once that flag clears.
    return offer.publishedWorkspaceID().isEmpty() || offer.publicationPending();
}

QList<PromoOffer *> AppScreenState::stagedOffers() const
{
    QList<PromoOffer *> staged;
    if (!m_context || !m_sync || !m_sync->session())
        return staged;
    const WharfenPromoProduct product = currentProduct();
    QList<PromoOffer *> all;
    try {
        all = m_context->fetch<PromoOffer>();
    } catch (...) {
        return staged; // an unreadable library lists nothing; the next save asks again
    }
    for (PromoOffer *offer : all) {
        if (isStagedForApp(*offer, m_sync->session(), product))
            staged.append(offer);
    }
    return staged;
}

QString AppScreenState::stagedCaption(qint64 unusedCodes, bool publicationPending, const QLocale &locale)
{
    return locale.toString(unusedCodes) + QStringLiteral(" codes \u00B7 ") +
           (publicationPending ? QStringLiteral("Waiting to send to Wharfen") : QStringLiteral("Review and import"));
}

QString AppScreenState::stagedCaption(const PromoOffer &offer)
{
    return stagedCaption(offer.unusedCodeCount(), offer.publicationPending());
}

// ---- header and menu ----

bool AppScreenState::isPaidAppWithoutPurchases() const
{
    return m_sync && kippet::isPaidAppWithoutPurchases(currentProduct(), m_sync->clock().now());
}

bool AppScreenState::importEnabled() const { return m_controller && m_controller->canImport(); }

std::optional<QUrl> AppScreenState::appStoreConnectURL() const
{
    const WharfenPromoProduct product = currentProduct();
    if (!product.appStoreId)
        return std::nullopt;
    return appinfo::appStoreConnectDistributionURL(*product.appStoreId);
}

// Needs a signed-in member, a loaded catalog, working offline storage and no check under way. As
// the checking flag is part of this, setCheckingGeneration() sends changed() too.
bool AppScreenState::generateEnabled() const
{
    return m_sync && m_sync->isSignedIn() && m_sync->hasLoadedCatalog() && !m_sync->offlineStorageError() &&
           !m_checkingGeneration;
}

bool AppScreenState::showsCopySeveralOffers() const
{
    // Saved master copies keep the entry available with fewer than two visible offers. The stored
    // product's id will do here, because currentProduct() matches on that same id.
    return m_visible.size() >= 2 || (m_sync && m_sync->masterCopies().contains(m_product.id));
}

bool AppScreenState::addCustomCodeEnabled() const { return importEnabled(); }

bool AppScreenState::syncNowEnabled() const { return m_sync && !m_sync->isWorking(); }

bool AppScreenState::clearAppCodesEnabled() const
{
    if (!m_sync || m_sync->isWorking())
        return false;
    // Counts over all offers of the app, not just the visible ones: totals of 0 and 40 enable
    // clearing, 0 and 0 do not.
    qint64 total = 0;
    for (const WharfenPromoPool &offer : currentProduct().offers)
        total += offer.summary.total;
    return total != 0;
}

QString AppScreenState::emptyExplanation() const
{
    return isPaidAppWithoutPurchases() ? paidAppEmptyText : emptyText;
}

OptionalText AppScreenState::errorMessage() const { return m_sync ? m_sync->errorMessage() : OptionalText(); }

// ---- operations ----

void AppScreenState::openAppCodeImporter()
{
    if (!m_controller)
        return;
    if (m_controller->canImport()) {
        // The target app is set before the importer is presented, so whatever reacts to the
        // presentation already finds it.
        m_controller->setAppDownloadImportProductID(currentProduct().id);
        m_controller->setIsImporterPresented(true);
    } else {
        m_controller->setImportError(KippetController::notReadyMessage);
    }
}

void AppScreenState::setCheckingGeneration(bool value)
{
    // Repeating a value sends nothing, so listeners see real transitions only.
    if (m_checkingGeneration == value)
        return;
    m_checkingGeneration = value;
    Q_EMIT checkingGenerationChanged(value);
    Q_EMIT changed();
}

void AppScreenState::setGeneratingCodes(bool value)
{
    if (m_generatingCodes == value)
        return;
    m_generatingCodes = value;
    Q_EMIT generatingCodesChanged(value);
    Q_EMIT changed();
}

// Compares identities, not whole sessions: a session renewed for the same member and workspace
// passes, while signing out or switching either one fails.
bool AppScreenState::sameMember(const memberauth::WharfenMemberSession &session) const
{
    if (!m_sync || !m_sync->session())
        return false;
    const auto &now = m_sync->session()->identity;
    return now.memberID == session.identity.memberID && now.workspaceID == session.identity.workspaceID;
}

void AppScreenState::startGenerationCheck()
{
    if (!m_sync || !m_sync->session() || m_checkingGeneration)
        return;
    std::shared_ptr<GenerationSteps> steps =
        m_hooks.generationSteps ? m_hooks.generationSteps() : codeGenerationSteps(*m_sync);
    // Product and session are copied now, so the check keeps the identity it began with even if
    // the live ones change during a wait.
    const WharfenPromoProduct product = currentProduct();
    const memberauth::WharfenMemberSession session = *m_sync->session();
    // Raised before the coroutine starts, so a second call is turned away by the guard above.
    setCheckingGeneration(true);
    generationCheck(this, std::move(steps), product, session);
}

// Static, with its arguments held by value in the coroutine frame, because the screen may be
// destroyed during a wait. After each co_await, self has to be tested before it is used again.
QCoro::Task<void> AppScreenState::generationCheck(QPointer<AppScreenState> self, std::shared_ptr<GenerationSteps> steps,
                                                  WharfenPromoProduct product,
                                                  memberauth::WharfenMemberSession session)
{
    // Every wait is followed by the identity check before the screen changes.
    const auto stop = [&self] {
        if (self)
            self->setCheckingGeneration(false);
    };
    const auto openSheet = [&self] {
        if (!self)
            return;
        // The generating flag goes up before the checking flag comes down, so listeners never see
        // a moment with both off in between.
        self->setGeneratingCodes(true);
        self->setCheckingGeneration(false);
    };
    steps->selectProduct(product.id, session);
    co_await steps->refreshSavedGenerations(product.id, session);
    if (!self || !self->sameMember(session)) {
        stop();
        co_return;
    }
    // An unfinished request goes straight to the sheet, without loading purchases.
    if (steps->hasActiveIntent(product.id)) {
        openSheet();
        co_return;
    }
    // The paid-download check runs alongside the purchase list.
    // Kept in this frame: the check may outlive the screen.
    const std::function<QCoro::Task<bool>(const WharfenPromoProduct &)> paidDownload = self->m_hooks.paidDownload;
    // A QCoro task starts running when it is called, so this check is already under way while the
    // purchases load. Without a hook the answer is false.
    auto paidCheck = paidDownload ? paidDownload(product) : []() -> QCoro::Task<bool> { co_return false; }();
    const bool loaded = co_await steps->loadPurchases(product.id, session);
    const bool paid = co_await std::move(paidCheck);
    if (!self || !self->sameMember(session)) {
        stop();
        co_return;
    }
    // A failed load still opens the sheet. After a successful one, no purchases on a paid app
    // leads to the importer if importing is possible; exactly one purchase on an app that is not
    // paid gets its options loaded first; two purchases, for example, go directly to the sheet.
    if (loaded) {
        const QList<WharfenApplePurchase> purchases = steps->purchases();
        if (purchases.isEmpty() && paid) {
            if (self->m_controller && self->m_controller->canImport()) {
                self->openAppCodeImporter();
                stop();
                co_return;
            }
        } else if (!paid && purchases.size() == 1) {
            co_await steps->loadOptions(product.id, purchases.first(), session);
            if (!self || !self->sameMember(session)) {
                stop();
                co_return;
            }
        }
    }
    openSheet();
}

void AppScreenState::importFromGenerationSheet()
{
    // Set before the flag is lowered, since a listener may close the sheet and call
    // generationSheetDismissed() from within that signal.
    m_importAfterGeneration = true;
    setGeneratingCodes(false);
}

void AppScreenState::generationSheetDismissed()
{
    // Does nothing if the import request already lowered the flag; it matters when the user closed
    // the sheet.
    setGeneratingCodes(false);
    if (m_importAfterGeneration) {
        // Cleared before the importer opens, so a later dismissal does not open it again.
        m_importAfterGeneration = false;
        openAppCodeImporter();
    }
}

// Personal redemption is tried on this device first and turns into a request for the widget when
// the callback below runs; other actions are passed on at once.
void AppScreenState::manageOffer(const WharfenPromoPool &pool, WharfenOfferAction action)
{
    if (action != WharfenOfferAction::personalRedeem) {
        Q_EMIT offerActionRequested(WharfenOfferActionRequest::make(pool, action));
        return;
    }
    if (!m_sync)
        return;
    WharfenSyncController::UrlOpener open = m_hooks.openURL;
    if (!open)
        open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // Dropped when the screen went or the member or workspace changed.
    handout::redeemOnThisDevice(*m_sync, this, currentProduct().id, pool.id, std::move(open), [this, pool] {
        Q_EMIT offerActionRequested(WharfenOfferActionRequest::make(pool, WharfenOfferAction::personalRedeem));
    });
}

void AppScreenState::syncNow()
{
    if (!m_sync)
        return;
    // The lambda object is gone once this statement ends, while its coroutine may still be
    // waiting. The controller is therefore a parameter, which lives in the coroutine frame, and
    // not a capture.
    [](QPointer<WharfenSyncController> sync) -> QCoro::Task<void> { co_await sync->syncNow(); }(m_sync);
}

void AppScreenState::requestSheet(Sheet sheet)
{
    // Checks again at the time of the request, as a menu entry may have been enabled earlier.
    // Copying several offers has no condition here.
    if ((sheet == Sheet::addCustomCode && !addCustomCodeEnabled()) ||
        (sheet == Sheet::clearAppCodes && !clearAppCodesEnabled()))
        return;
    Q_EMIT sheetRequested(sheet);
}

void AppScreenState::customCodeSheetDismissed()
{
    if (m_controller)
        m_controller->presentNextPublication();
}

void AppScreenState::publish(PromoOffer *offer)
{
    if (offer)
        Q_EMIT publishRequested(offer);
}

} // namespace kippet::appscreen

#include "moc_AppScreenState.cpp"
