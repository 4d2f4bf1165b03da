// Small rules that several operations of the sync controller share.

#include "sync/WharfenSyncController.h"

namespace kippet {

// Checks and grouping keys that work on their arguments alone and change no controller state. The
// checks answer with a bool instead of throwing, so the caller decides what a refusal means:
// refreshCatalog, for one, stores no policy when isAcceptedPolicy fails.
bool isAcceptedPolicy(const WharfenPromoPolicy &policy)
{
    return policy.schemaVersion == 1 && policy.offlineCodesPerDevice >= 0 && policy.offlineCodesPerDevice <= 100
           && policy.defaultWebCodes >= 0 && policy.defaultWebCodes <= 100000;
}

// Product p1 and offer o2 give "p1:o2". mergingLocalMetadata looks up its "apple:" revisions by
// this form, so a change here must reach whatever writes those keys.
QString offerKey(const QString &productID, const QString &offerID)
{
    return productID + QLatin1Char(':') + offerID;
}

bool redemptionCodeWasRemoved(const WharfenPersonalRedemption &redemption, const WharfenHandoff &handoff)
{
    const QString &codeID = redemption.selected.code.id;
    // A code listed as deleted counts as removed even if it still appears in codes; below, mere
    // absence from codes is enough.
    if (handoff.deletedCodeIds && handoff.deletedCodeIds->contains(codeID))
        return true;
    return std::none_of(handoff.codes.begin(), handoff.codes.end(),
                        [&](const WharfenPromoCode &code) { return code.id == codeID; });
}

bool isValidDeletionPreview(const WharfenDeletionPreview &preview, const QString &productID, const QString &offerID)
{
    if (preview.productId != productID || preview.offerId != offerID || offerID.isEmpty())
        return false;
    if (preview.revision.isEmpty() || preview.updatedAt.isEmpty())
        return false;
    if (preview.codeIds.size() > 1000)
        return false;
    const QSet<QString> ids(preview.codeIds.begin(), preview.codeIds.end());
    // A repeated id makes the set smaller than the list.
    if (ids.size() != preview.codeIds.size() || ids.contains(QString()))
        return false;
    const qint64 count = preview.codeIds.size();
    // With 1000 ids, a total of 2500 passes only if selectionLimited is true, and a total of 900
    // fails either way.
    if (preview.total < count || (preview.total != count && !preview.selectionLimited.value_or(false)))
        return false;
    for (const auto *subset : {&preview.protectedCodeIds, &preview.heldHereCodeIds, &preview.unusedCodeIds}) {
        // A subset that is absent is accepted; one that is present may name only ids from codeIds.
        if (!*subset)
            continue;
        for (const QString &id : **subset) {
            if (!ids.contains(id))
                return false;
        }
    }
    return true;
}

QMap<QString, QList<WharfenSelectedCode>> groupSelectedCodesByReceipt(const QList<WharfenSelectedCode> &codes)
{
    QMap<QString, QList<WharfenSelectedCode>> groups;
    for (const WharfenSelectedCode &code : codes)
        groups[code.receiptID.value_or(QString())].append(code);
    return groups;
}

QMap<QString, QList<WharfenPersonalRedemption>>
WharfenSyncController::groupRedemptionsByHandoff(const QList<WharfenPersonalRedemption> &redemptions)
{
    QMap<QString, QList<WharfenPersonalRedemption>> groups;
    // The receipt id takes the offer's place in the key, so redemptions of p1 without a receipt
    // gather under "p1:".
    for (const WharfenPersonalRedemption &redemption : redemptions)
        groups[offerKey(redemption.productID, redemption.selected.receiptID.value_or(QString()))].append(redemption);
    return groups;
}

} // namespace kippet
