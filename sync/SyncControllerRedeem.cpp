// Redeeming one code on this device: the code is recorded as handed out and
// saved as the offer's redemption before Apple's page is opened, so a page
// that did not open is retried with exactly that code, never a second one.

#include "sync/WharfenSyncController.h"

#include "api/WharfenPromoAPIError.h"
#include "api/livelist/LiveListDerived.h"
#include "library/links/RedemptionLink.h"
#include "platform/Uuid.h"

namespace kippet {

using memberauth::WharfenMemberSession;

namespace {

// Picks one code for an offer, saves it as an unopened redemption together with its checked link,
// opens that link and then saves whether it opened. redeemOneBlocker decides whether an attempt
// may start, redeemOne holds the redeeming flag, and redeemOneBody does the work. An unopened
// redemption saved under the offer's key comes before the choice of a new code. Changes to the
// saved redemptions are built inside queued closures from the state of that moment, because other
// saves can land while the coroutine is suspended. After a suspension the controller may be gone
// or its generation changed, so both are tested before work goes on.
bool isSandbox(const std::optional<WharfenPromoDetails> &details)
{
    return details && details->environment == QLatin1String("sandbox");
}

// Gives a custom code the shape of a pool code, so redemptionLink and the recording step can treat
// both kinds alike.
WharfenSelectedCode customSelection(const WharfenCustomCode &custom)
{
    return WharfenSelectedCode{std::nullopt, WharfenPromoCode{custom.id, custom.code, custom.redeemUrl,
                                                              QStringLiteral("active"), std::nullopt}};
}

// The link as it will be opened, when it passes the redemption-link check.
std::optional<QUrl> checkedLink(const QUrl &url, const QString &code)
{
    // The address goes back to text with its percent escapes kept, so the check reads the escaped
    // form and not a decoded one.
    return appleRedemptionURL(url.toString(QUrl::FullyEncoded), code);
}

// A save of this device's redemptions as they are to be.
WharfenSyncController::SaveStep redemptionsStep(WharfenSyncController &c, PersonalRedemptions redemptions)
{
    WharfenSyncController::SaveStep step;
    // The whole map is replaced, not one entry. Callers therefore copy m_personalRedemptions
    // inside the queued closure; a copy taken earlier would drop an entry saved in between.
    step.change = [redemptions](WharfenOfflineSnapshot &s) { s.personalRedemptions = redemptions; };
    step.apply = [&c](const WharfenOfflineSnapshot &written) { c.setPersonalRedemptions(written.personalRedemptions); };
    return step;
}

} // namespace

std::optional<QUrl> WharfenSyncController::redemptionLink(const WharfenPromoCode &code,
                                                          const std::optional<WharfenPromoDetails> &details,
                                                          const std::optional<QString> &appStoreID) const
{
    if (isSandbox(details) || hasExpired(details))
        return std::nullopt;
    // The code's own address wins. When it is absent or fails the check, a link is built from the
    // offer's details instead, which is why details are required only from here on.
    if (std::optional<QUrl> own = appleRedemptionURL(code.redeemUrl.value_or(QString()), code.code))
        return own;
    if (!details)
        return std::nullopt;
    const std::optional<QUrl> built = details->redemptionURL(code.code, appStoreID, m_clock->now());
    return built ? checkedLink(*built, code.code) : std::nullopt;
}

// Returns the message to show, or nothing when redeeming may start. The sandbox and expiry tests
// come before the look at a saved redemption, so an unopened code of an expired offer is blocked
// too.
OptionalText WharfenSyncController::redeemOneBlocker(const QString &productID, const QString &offerID) const
{
    const WharfenPromoProduct *product = findProduct(m_products, productID);
    const WharfenPromoPool *offer = findOffer(product, offerID);
    if (!canUseOffer(productID, offerID) || !product || !offer)
        return offerUnavailableMessage;
    if (isSandbox(offer->details))
        return sandboxCodesMessage;
    if (hasExpired(offer->details))
        return offerExpiredMessage;
    // An unopened redemption already has its code, so the stock tests below do not apply. An
    // opened one falls through, since redeeming again takes another code.
    if (const auto saved = personalRedemption(productID, offerID); saved && !saved->opened)
        return std::nullopt;
    if (hasCustomCodeKind(offer->details)) {
        if (!offer->customCode
            || !redemptionLink(customSelection(*offer->customCode).code, offer->details, product->appStoreId))
            return noRedemptionLinkMessage;
        return std::nullopt;
    }
    const QList<WharfenSelectedCode> candidates =
        unpreparedCodes(productID, offerID, allPreparedCodeIDs() | masterCopyHeldCodeIDs());
    for (const WharfenSelectedCode &candidate : candidates) {
        if (redemptionLink(candidate.code, offer->details, product->appStoreId))
            return std::nullopt;
    }
    // Holding no code is no obstacle while the service can still hand one out: redeemOneBody
    // reserves one when its own list is empty.
    if (handoutAvailableCount(*offer, m_clock->now()) >= 1)
        return std::nullopt;
    // With nothing left to hand out, no held codes gives the first message, while three held codes
    // that all lack a usable link give the second.
    return candidates.isEmpty() ? noUnpreparedCodesMessage : noRedemptionLinkMessage;
}

QCoro::Task<std::optional<WharfenPersonalRedemption>>
WharfenSyncController::redeemOne(QString productID, QString offerID, UrlOpener open)
{
    if (!m_session || m_isRedeemingOne || redeemOneBlocker(productID, offerID)) {
        // The blocker's answer is empty when only the session is missing or a redemption is
        // already running, so those cases set no text.
        setErrorMessage(redeemOneBlocker(productID, offerID));
        co_return std::nullopt;
    }
    QPointer<WharfenSyncController> self(this);
    const QUuid generation = m_generation;
    setIsRedeemingOne(true);
    QCoro::Task<std::optional<WharfenPersonalRedemption>> redeeming =
        redeemOneBody(productID, offerID, open, generation);
    const std::optional<WharfenPersonalRedemption> result = co_await std::move(redeeming);
    // The generation from the start is passed on, since m_generation may have changed during the
    // wait.
    if (self)
        self->finishOperation(generation, OperationFlag::redeemingOne);
    co_return result;
}

// Both branches below end with a saved, unopened redemption, and the shared tail checks its link,
// opens it and saves the outcome. The early exits return nothing. The ids are taken by value so
// that the coroutine owns them across its suspensions.
QCoro::Task<std::optional<WharfenPersonalRedemption>>
WharfenSyncController::redeemOneBody(QString productID, QString offerID, UrlOpener open, QUuid generation)
{
    QPointer<WharfenSyncController> self(this);
    // Every resumption that goes on first applies a queued save on the disk.
    const auto isCurrent = [&] {
        if (!self || self->m_generation != generation)
            return false;
        self->drainSaves();
        return true;
    };
    drainSaves();
    // redeemOne has already tested m_session. The copy keeps the requests on one session even if
    // the member changes during a wait.
    const WharfenMemberSession session = *m_session;
    const QString key = offerKey(productID, offerID);
    const auto report = [&](const std::exception_ptr &error) {
        if (self)
            self->reportError(error, generation);
    };
    // Refusals found here take the same path as service errors; status 0 marks that no service
    // answer is behind them.
    const auto refuse = [&](const QString &message) {
        report(std::make_exception_ptr(WharfenPromoAPIError(0, message)));
    };

    std::optional<WharfenPersonalRedemption> redemption;
    if (const auto saved = personalRedemption(productID, offerID); saved && !saved->opened) {
        // The saved code first: it was recorded but its page never opened.
        if (!saved->reusable) {
            std::optional<WharfenHandoff> current;
            try {
                QCoro::Task<std::optional<WharfenHandoff>> checking = refreshHandoff(*saved, session, generation);
                current = co_await std::move(checking);
            } catch (...) {
                // Without an answer about the code nothing is opened, and the saved redemption
                // stays for the next attempt.
                report(std::current_exception());
                co_return std::nullopt;
            }
            if (!isCurrent())
                co_return std::nullopt;
            if (current && redemptionCodeWasRemoved(*saved, *current)) {
                WharfenSyncController &c = *self;
                QCoro::Task<void> forgetting =
                    c.saveFirstQueued([&c, key, savedID = saved->id]() -> std::optional<SaveStep> {
                        PersonalRedemptions redemptions = c.m_personalRedemptions;
                        // Another redemption may have been saved for this offer while the step was
                        // queued. The id tells them apart, and only the one that was checked is
                        // removed.
                        if (redemptions.value(key).id != savedID)
                            return std::nullopt;
                        redemptions.remove(key);
                        return redemptionsStep(c, std::move(redemptions));
                    });
                try {
                    co_await std::move(forgetting);
                } catch (...) {
                    report(std::current_exception());
                    co_return std::nullopt;
                }
                if (self && self->m_generation == generation)
                    self->setErrorMessage(savedCodeRemovedMessage);
                co_return std::nullopt;
            }
        }
        if (!isCurrent())
            co_return std::nullopt;
        // Read again because the wait above may have let another save replace the entry; opening
        // the old copy could then use the wrong code.
        const auto again = self->personalRedemption(productID, offerID);
        if (!again || again->id != saved->id) {
            self->setErrorMessage(savedCodeChangedMessage);
            co_return std::nullopt;
        }
        redemption = again;
    } else {
        const WharfenPromoPool *offer = findOffer(findProduct(m_products, productID), offerID);
        if (!offer)
            co_return std::nullopt;
        std::optional<WharfenSelectedCode> selected;
        // True for a custom code, which is not drawn from this device's stock. It skips the test
        // for a free code, keeps the code off the handed-out list and, on a retry, skips the
        // question to the service.
        bool reusable = false;
        if (hasCustomCodeKind(offer->details)) {
            if (!offer->customCode)
                co_return std::nullopt;
            selected = customSelection(*offer->customCode);
            reusable = true;
        } else {
            const auto candidates = [&] {
                return self->unpreparedCodes(productID, offerID,
                                             self->allPreparedCodeIDs() | self->masterCopyHeldCodeIDs());
            };
            QList<WharfenSelectedCode> list = candidates();
            if (list.isEmpty()) {
                if (m_isWorking) {
                    refuse(syncInProgressMessage);
                    co_return std::nullopt;
                }
                // Reserve one more code while holding the working flag.
                std::function<QCoro::Task<void>()> step = [&]() -> QCoro::Task<void> {
                    QCoro::Task<void> refreshing = refreshHandoffs(productID, session, generation);
                    co_await std::move(refreshing);
                    if (isCurrent()) {
                        // Worked out after the refresh, which may have changed the held codes; an
                        // earlier set could miss some that must not be counted as free.
                        const TextSet excluded = self->allPreparedCodeIDs() | self->masterCopyHeldCodeIDs();
                        QCoro::Task<void> reserving =
                            self->ensureUnpreparedStock(productID, offerID, 1, excluded, session, generation);
                        co_await std::move(reserving);
                    }
                };
                // A failure is shown once the flag is released.
                try {
                    QCoro::Task<bool> working = whileWorking(generation, std::move(step), StepFailure::rethrow);
                    co_await std::move(working);
                } catch (...) {
                    if (isCurrent())
                        report(std::current_exception());
                    co_return std::nullopt;
                }
                if (!isCurrent())
                    co_return std::nullopt;
                // The new list shows whether the refill brought a code. If it is still empty,
                // nothing is selected and the refusal below follows.
                list = candidates();
            }
            // Looked up again: the refill may have reloaded the live list.
            const WharfenPromoProduct *product = findProduct(self->m_products, productID);
            const WharfenPromoPool *current = findOffer(product, offerID);
            if (product && current) {
                // The first code with a usable link is taken; codes without one are passed over.
                for (const WharfenSelectedCode &candidate : std::as_const(list)) {
                    if (self->redemptionLink(candidate.code, current->details, product->appStoreId)) {
                        selected = candidate;
                        break;
                    }
                }
            }
            if (!selected) {
                refuse(noRedemptionLinkMessage);
                co_return std::nullopt;
            }
        }

        // Checked again and recorded in the save queue, against the state
        // the saves before it leave: the code is still this device's and
        // unprepared.
        WharfenSyncController &c = *self;
        // Set only when the save is applied. If it is still empty after the wait, the closure
        // found the offer, code or link no longer usable, and no page is opened.
        std::optional<WharfenPersonalRedemption> recorded;
        QCoro::Task<void> recording = c.saveFirstQueued([&c, &recorded, productID, offerID, selected,
                                                         reusable]() -> std::optional<SaveStep> {
            const WharfenPromoProduct *product = findProduct(c.m_products, productID);
            const WharfenPromoPool *current = findOffer(product, offerID);
            if (!product || !current || !c.canUseOffer(productID, offerID))
                return std::nullopt;
            if (!reusable) {
                const QList<WharfenSelectedCode> free = c.unpreparedCodes(
                    productID, offerID, c.allPreparedCodeIDs() | c.masterCopyHeldCodeIDs());
                if (!std::any_of(free.begin(), free.end(), [&](const WharfenSelectedCode &code) {
                        return code.code.id == selected->code.id;
                    }))
                    return std::nullopt;
            }
            // Made again from the details as they are now, because the offer may have been
            // reloaded or have expired since the code was selected.
            const std::optional<QUrl> link = c.redemptionLink(selected->code, current->details, product->appStoreId);
            if (!link)
                return std::nullopt;
            WharfenPersonalRedemption made;
            // The id marks this one redemption, so later steps can tell it from another saved
            // under the same offer key.
            made.id = uuid::newId();
            made.productID = productID;
            made.offerID = offerID;
            made.productName = product->name;
            made.offerName = current->name;
            made.selected = *selected;
            made.url = *link;
            made.reusable = reusable;
            // Saved as unopened first: if the app stops before the second save, the next attempt
            // finds this entry and uses the same code.
            made.opened = false;
            // One step saves the handed-out code and the redemption together, so neither can be on
            // the disk without the other. A reusable code gives an empty list.
            const QList<WharfenSelectedCode> handedOut =
                reusable ? QList<WharfenSelectedCode>{} : QList<WharfenSelectedCode>{*selected};
            SaveStep step = c.completionStep(handedOut, std::nullopt, made);
            step.apply = [apply = std::move(step.apply), made, &recorded](const WharfenOfflineSnapshot &written) {
                apply(written);
                recorded = made;
            };
            return step;
        });
        try {
            co_await std::move(recording);
        } catch (...) {
            report(std::current_exception());
            co_return std::nullopt;
        }
        if (!isCurrent() || !recorded)
            co_return std::nullopt;
        redemption = recorded;
    }

    // Only a link that passes the redemption-link check is ever opened; a
    // saved one that no longer does stays saved, unopened.
    const std::optional<QUrl> link = checkedLink(redemption->url, redemption->selected.code.code);
    if (!link) {
        refuse(noRedemptionLinkMessage);
        co_return std::nullopt;
    }
    // A missing opener counts as a page that did not open. The opener is the caller's code, so the
    // state is checked again once it returns.
    const bool opened = open ? open(*link) : false;
    if (!isCurrent())
        co_return std::nullopt;
    redemption->opened = opened;
    QCoro::Task<void> saving =
        self->saveFirstQueued([&c = *self, key, made = *redemption]() -> std::optional<SaveStep> {
            PersonalRedemptions redemptions = c.m_personalRedemptions;
            redemptions.insert(key, made);
            return redemptionsStep(c, std::move(redemptions));
        });
    try {
        co_await std::move(saving);
    } catch (...) {
        // The page may be open by now, but the saved entry still says unopened, so the next
        // attempt offers the same code again.
        report(std::current_exception());
        co_return std::nullopt;
    }
    if (!isCurrent())
        co_return std::nullopt;
    WharfenSyncController &c = *self;
    c.setErrorMessage(opened ? OptionalText() : OptionalText(redemptionPageNotOpenedMessage));
    QCoro::Task<void> pushing = c.pushCompletions(generation);
    co_await std::move(pushing);
    // Returned even when the page did not open; the caller has to read the opened field.
    co_return redemption;
}

} // namespace kippet
