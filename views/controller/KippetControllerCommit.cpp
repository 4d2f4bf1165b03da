// The last step of every import: the reviewed files go into the library
// through the import store, the touched offers are stamped with the member
// and queued for the publish sheet, and the outcome becomes the notice.

#include "views/controller/KippetController.h"

#include "appinfo/AppInfo.h"
#include "library/importing/ImportStore.h"
#include "library/importing/Price.h"
#include "platform/json/JsonRecord.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/ImportMessages.h"

#include <QSet>
#include <QSettings>

namespace kippet {

namespace {

// Called before the import and again after it. A fetch that throws reads as an empty list: empty
// the first time means no earlier counts and no suggestions, empty the second time means no offer
// is stamped or queued, though the save still runs.
QList<PromoOffer *> fetchOffersOrNone(store::ModelContext *context)
{
    try {
        return context->fetch<PromoOffer>();
    } catch (const std::exception &) {
        return {};
    }
}

// The offer's codes as the context holds them, counted in the library
// without building them; 0 when the count cannot be read, as an unreadable
// list reads empty.
qsizetype codeCountOrNone(store::ModelContext *context, const PromoOffer *offer)
{
    try {
        return context->fetchCount<OfferCode>({store::Predicate::relatedTo(QStringLiteral("offer"), offer)});
    } catch (const std::exception &) {
        return 0;
    }
}

// Both ids have to match, so the same member in another workspace counts as a different identity.
bool sameIdentity(const memberauth::WharfenMemberIdentity &a, const memberauth::WharfenMemberIdentity &b)
{
    return a.memberID == b.memberID && a.workspaceID == b.workspaceID;
}

// The result points into the caller's list and holds only while that list lives unchanged. The
// first match wins; null means no product carries the id, and a product without an App Store id is
// passed over.
const WharfenPromoProduct *productWithAppStoreID(const QList<WharfenPromoProduct> &products, const QString &adamId)
{
    for (const WharfenPromoProduct &product : products) {
        if (product.appStoreId && *product.appStoreId == adamId)
            return &product;
    }
    return nullptr;
}

// Either state rules an offer out. Callers test this before they compare the account or app fields
// of an offer they have held since an earlier fetch.
bool isGone(const PromoOffer *offer)
{
    return offer->state() == store::PersistentModel::State::Deleted
        || offer->state() == store::PersistentModel::State::Removed;
}

// The reviewed form written onto an offer that was never published.
void applyReviewedFields(PromoOffer *offer, const OfferClassifyFields &fields)
{
    // A name of spaces alone trims to empty and so does not count as custom, while "  Spring " is
    // stored as "Spring" and does.
    const QString name = fields.name.trimmed();
    offer->setName(name);
    offer->setNameIsCustom(!name.isEmpty());
    // An unset choice is written too, not skipped, so it replaces whatever the offer held before.
    offer->setProductKind(fields.productKind ? toRawValue(*fields.productKind) : QString(QLatin1String("")));
    offer->setSubscriptionDuration(fields.subscriptionDuration ? toRawValue(*fields.subscriptionDuration)
                                                               : QString(QLatin1String("")));
    offer->setOfferKind(fields.offerKind ? toRawValue(*fields.offerKind) : QString(QLatin1String("")));
    offer->setOfferDuration(fields.offerDuration.value_or(QString(QLatin1String(""))));
    offer->setOriginalPrice(parsePrice(fields.originalPriceText));
    offer->setDealPrice(fields.dealPriceValue());
    QString json;
    // commitDraft calls this outside its own try blocks, so an exception that escaped here would
    // leave the importing flag set. Details that cannot be encoded are dropped and the other
    // reviewed fields stay.
    try {
        json = QString::fromUtf8(json::encodeBytes(fields.promoDetails()));
    } catch (const std::exception &) {
        json.clear();
    }
    // clear() leaves json null, so this test is what sends a failed encoding to the fallback
    // value.
    offer->setDetailsJSON(json.isNull() ? QString(QLatin1String("")) : json);
}

} // namespace

// Builds one key from the workspace and member ids, each led by its length. Workspace "ab" with
// member "c" gives "2:ab1:c" and "a" with "bc" gives "1:a2:bc"; joined bare, both would read
// "abc". Without a session there is no scope.
std::optional<QString> KippetController::accountScope() const
{
    const OptionalMemberIdentity identity = sessionIdentity();
    if (!identity)
        return std::nullopt;
    // The length counts UTF-8 bytes, not characters, so "é" becomes "2:é".
    auto part = [](const QString &text) { return QString::number(text.toUtf8().size()) + QLatin1Char(':') + text; };
    return part(identity->workspaceID) + part(identity->memberID);
}

// The fallback for the notice when no synced product matches the app. A missing app and a failed
// fetch both give nullopt, and the commit then goes on without that name.
std::optional<QString> KippetController::libraryAppName(const QString &adamId, store::ModelContext *context)
{
    try {
        store::FetchDescriptor descriptor;
        descriptor.predicate = store::Predicate::equals(QStringLiteral("adamId"), adamId);
        descriptor.fetchLimit = 1;
        const QList<CataloguedApp *> apps = context->fetch<CataloguedApp>(descriptor);
        if (apps.isEmpty())
            return std::nullopt;
        return apps.constFirst()->displayName();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Returns true only once every item is imported and the context is saved. The reviews, the
// selection, the publish queue and the notice change after the save, so a failed commit leaves
// them as they were.
bool KippetController::commitDraft(const QList<ImportCommitItem> &items, store::ModelContext *context,
                                   const std::optional<ImportDraft> &reviewDraft, const QString &importIntentID,
                                   const OptionalMemberIdentity &expectedIdentity)
{
    if (!canImport()) {
        setImportError(notReadyMessage);
        return false;
    }
    const OptionalMemberIdentity session = sessionIdentity();
    const std::optional<QString> scope = accountScope();
    // The scope comes from a second read of the session, so it is tested on its own. These
    // refusals set no error here, unlike the not-ready case.
    if (!session || !scope || items.isEmpty() || !context)
        return false;
    // Refuses a draft when the session now belongs to another identity than the one the caller
    // expected. Without an expected identity the check is skipped.
    if (expectedIdentity && !sameIdentity(*expectedIdentity, *session))
        return false;

    setImportContext(context);
    // Every return below clears this flag first; a new early return has to do the same, or the
    // controller stays in its importing state.
    setIsImporting(true);

    // Code counts before the commit, of the offers that a gain of codes sends
    // back to publication (published, nothing pending); the commit changes
    // neither flag, so no other offer can need its count.
    const QList<PromoOffer *> before = fetchOffersOrNone(context);
    // Keyed by identity, so that a count can be matched to the offers of the second fetch.
    QHash<QString, qsizetype> countsBefore;
    for (const PromoOffer *offer : before) {
        if (offer->isPublished() && !offer->publicationPending())
            countsBefore.insert(offer->identity(), codeCountOrNone(context, offer));
    }

    ImportSummary total;
    total.filename = items.size() == 1 ? items.constFirst().filename : QString::number(items.size()) + QStringLiteral(" files");
    QStringList appNames;
    const QList<WharfenPromoProduct> &products = m_wharfen->products();
    // Every file is imported under the same scope and intent id. The first one that throws ends
    // the commit: later files are not tried, and the stamping, queueing and notice below do not
    // run.
    for (const ImportCommitItem &item : items) {
        ImportSummary summary;
        try {
            summary = importReviewedCodes(item.parsed, item.filename, context, item.classification, scope, importIntentID);
        } catch (...) {
            setImportError(importErrorDescription(std::current_exception()));
            setIsImporting(false);
            return false;
        }
        total.added += summary.added;
        total.skippedExisting += summary.skippedExisting;
        total.skippedInvalid += summary.skippedInvalid;
        total.previouslyPublished += summary.previouslyPublished;
        total.appAdamIds += summary.appAdamIds;
        // Two files that touch the same offer can add its identity twice. The set below and the
        // check for already queued offers absorb the repeats.
        total.offerIdentities += summary.offerIdentities;
        for (const QString &adamId : summary.appAdamIds) {
            std::optional<QString> name;
            // The synced product's name wins over the library's. An app known to neither is left
            // out of the notice's names.
            if (const WharfenPromoProduct *product = productWithAppStoreID(products, adamId))
                name = product->name;
            else
                name = libraryAppName(adamId, context);
            if (name)
                appNames.append(*name);
        }
    }

    const QSet<QString> touched(total.offerIdentities.cbegin(), total.offerIdentities.cend());
    // Fetched anew because the import can add offers that the first list lacks. The first list is
    // kept for the comparison with earlier offers.
    const QList<PromoOffer *> after = fetchOffersOrNone(context);
    // Changes go to copies, which replace the members only after the save succeeds.
    ImportReviews reviews = m_importReviews;
    std::optional<QString> selection = m_selectedProductID;
    for (PromoOffer *offer : after) {
        if (!touched.contains(offer->identity()))
            continue;
        // presentNextPublication opens only offers whose stamp matches the session, so an offer
        // without this stamp would be dropped from the queue.
        offer->setStagedWorkspaceID(session->workspaceID);
        offer->setStagedMemberID(session->memberID);

        if (!offer->importIntentID().isEmpty() && offer->adamId() != QStringLiteral("unassigned")) {
            // Keyed by product and pool, so several earlier offers in one pool count once. Two
            // offers published to pool o7 of product p1 give the single key "p1:o7" and a
            // suggestion; a third in pool o9 makes two keys, and nothing is suggested.
            QMap<QString, std::pair<QString, QString>> suggestions;
            for (const PromoOffer *earlier : before) {
                // An earlier offer counts only if this same account published it, nothing is
                // pending on it, and app and offer key agree. The offer itself may be in the first
                // list and is skipped.
                if (earlier == offer || isGone(earlier) || earlier->publicationPending()
                    || earlier->publishedWorkspaceID() != session->workspaceID
                    || earlier->publishedMemberID() != session->memberID || earlier->adamId() != offer->adamId()
                    || earlier->offerKey() != offer->offerKey())
                    continue;
                for (const WharfenPromoProduct &product : products) {
                    if (product.id != earlier->publishedProductID() || product.appStoreId != offer->adamId())
                        continue;
                    // The pool must still be among the product's synced offers; one that is no
                    // longer listed gives no suggestion.
                    for (const WharfenPromoPool &live : product.offers) {
                        if (live.id == earlier->publishedOfferID()) {
                            suggestions.insert(product.id + QLatin1Char(':') + live.id, {product.id, live.id});
                            break;
                        }
                    }
                    break;
                }
            }
            if (suggestions.size() == 1) {
                offer->setImportSuggestedProductID(suggestions.first().first);
                offer->setImportSuggestedOfferID(suggestions.first().second);
            }
        }

        // Published offers and those with a pending publication keep their fields. Each other
        // touched offer gets a copy of the same draft under its own identity, for its review.
        if (!offer->hasPendingPublication() && !offer->isPublished() && reviewDraft) {
            reviews.insert(offer->identity(), *reviewDraft);
            applyReviewedFields(offer, reviewDraft->fields);
        }

        if (offer->isPublished() && !offer->publicationPending()) {
            const qsizetype now = codeCountOrNone(context, offer);
            const auto counted = countsBefore.constFind(offer->identity());
            // A gain from 40 to 55 codes sends the offer back to publication; 40 to 40 does not.
            // Without an earlier count, having any code is enough. A count that cannot be read now
            // is 0 and so never a gain.
            if (counted == countsBefore.cend() ? now > 0 : now > *counted) {
                offer->setPublicationPending(true);
                offer->setPublicationCreatesPool(false);
            }
        }

        // Also brings the library app's name in line with the synced product. The last matching
        // offer in fetch order decides the selection; without a match the old one stays.
        if (const WharfenPromoProduct *product = productWithAppStoreID(products, offer->adamId())) {
            if (CataloguedApp *app = offer->app())
                app->setName(product->name);
            selection = product->id;
        }
    }

    // One save covers the stamps, suggestions, reviewed fields and pending flags set in the loop
    // above.
    try {
        context->save();
    } catch (...) {
        setImportError(importErrorDescription(std::current_exception()));
        setIsImporting(false);
        return false;
    }
    setImportReviews(reviews);
    setSelectedProductID(selection);

    PromoOfferQueue queue = m_pendingPublicationOffers;
    // Walks the identities rather than the fetched list, so offers queue in the order the import
    // reported them, behind those already waiting.
    for (const QString &identity : std::as_const(total.offerIdentities)) {
        PromoOffer *offer = nullptr;
        for (PromoOffer *candidate : after) {
            if (candidate->identity() == identity) {
                offer = candidate;
                break;
            }
        }
        // A published offer that gained no codes has nothing to publish, for instance when its
        // file was imported a second time.
        if (!offer || (offer->isPublished() && !offer->publicationPending()))
            continue;
        // The offer already open for publishing must not come up again after it.
        if (m_importedOfferToPublish && m_importedOfferToPublish->identity() == identity)
            continue;
        const bool queued = std::any_of(queue.cbegin(), queue.cend(), [&identity](const QPointer<PromoOffer> &waiting) {
            // A waiting offer may have been destroyed, which leaves its QPointer null, so the
            // pointer is tested before its identity is read.
            return waiting && waiting->identity() == identity;
        });
        if (!queued)
            queue.append(offer);
    }
    setPendingPublicationOffers(queue);

    appNames.removeDuplicates();
    // Every code a commit adds waits for its publication: its offer is new,
    // was already waiting, or went back to publication above by its gain.
    setNotice(importCommitNotice(total, total.added, appNames));
    // An import that met only existing or invalid codes adds 0 and records no session.
    if (total.added > 0) {
        const std::unique_ptr<QSettings> settings = m_environment.settings();
        appinfo::recordReviewSession(m_environment.clock->now(), *settings);
    }
    setIsImporting(false);
    return true;
}

// Takes offers from the front until one can be opened, and does nothing while an offer or review
// is still active. finishReview clears both, which lets the next call move on.
void KippetController::presentNextPublication()
{
    if (!canImport() || m_importedOfferToPublish || m_activeReviewIdentity)
        return;
    const OptionalMemberIdentity session = sessionIdentity();
    if (!session)
        return;
    PromoOfferQueue queue = m_pendingPublicationOffers;
    ImportReviews reviews = m_importReviews;
    PromoOffer *next = nullptr;
    while (!queue.isEmpty()) {
        const QPointer<PromoOffer> offer = queue.takeFirst();
        // With a deleted offer, one stamped for another member and a matching one queued, the
        // first two leave the queue for good and the third opens; those behind it keep waiting.
        // The null test comes first because the other tests read the offer.
        if (offer && offer->modelContext() && !isGone(offer) && offer->state() != store::PersistentModel::State::Detached
            && offer->stagedWorkspaceID() == session->workspaceID && offer->stagedMemberID() == session->memberID) {
            next = offer;
            break;
        }
        if (offer)
            reviews.remove(offer->identity());
    }
    // Written back even when no offer qualified, so that the rejected ones and their drafts do not
    // return.
    setPendingPublicationOffers(queue);
    setImportReviews(reviews);
    if (!next)
        return;
    setImportedOfferToPublish(next);
    setActiveReviewContext(next->modelContext());
    setActiveReviewIdentity(next->identity());
}

} // namespace kippet
