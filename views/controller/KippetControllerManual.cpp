// One code typed by hand, committed like a one-line code file; and the
// clearing of the local import history after the service forgot it.

#include "views/controller/KippetController.h"

#include "library/links/RedemptionLink.h"
#include "platform/Uuid.h"
#include "platform/text/Graphemes.h"
#include "sync/WharfenSyncController.h"

#include <QSet>

namespace kippet {

namespace {

bool containsWhiteSpace(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

bool KippetController::importManualCode(const QString &code, const QString &linkText, const QString &adamId,
                                        const OfferClassifyFields &form, store::ModelContext *context)
{
    // The checks run from general to specific: readiness, form fields, classification, the code
    // itself, then the link. Nothing is committed until the last one passes.
    if (!canImport()) {
        setImportError(notReadyMessage);
        return false;
    }
    std::optional<QString> formError = form.validationMessage();
    // The promo details are checked only when the form itself gave no message, so one error is
    // shown at a time.
    if (!formError)
        formError = form.promoDetails().validationMessage();
    if (formError) {
        setImportError(formError);
        return false;
    }
    const std::optional<ImportClassification> classification = ImportClassification::fromFields(form);
    if (!classification)
        return false;

    const QString trimmed = code.trimmed();
    // Length is counted in graphemes, so an emoji made of several code units counts as one. The
    // ends are already trimmed, so the white space test catches a gap inside, as in "AB CD".
    if (trimmed.isEmpty() || graphemeCount(trimmed) > manualCodeMaximumLength || containsWhiteSpace(trimmed)) {
        setImportError(manualCodeMessage);
        return false;
    }
    // An empty link passes; a production link that is given must yield a redemption URL for the
    // trimmed code.
    if (form.environment == QStringLiteral("production") && !linkText.isEmpty()
        && !appleRedemptionURL(linkText, trimmed)) {
        setImportError(manualLinkMessage);
        return false;
    }

    CSVParseResult parsed;
    parsed.codes.append({trimmed,
                         form.environment == QStringLiteral("sandbox") ? std::nullopt : std::optional<QString>(linkText),
                         adamId});
    const QString filename = QStringLiteral("Manual-") + uuid::newId() + QStringLiteral(".csv");
    const QString intent = uuid::newId();
    return commitDraft({ImportCommitItem{parsed, filename, classification}}, context, std::nullopt, intent,
                       sessionIdentity());
}

qint64 KippetController::clearLocalImportHistory(store::ModelContext *context)
{
    const OptionalMemberIdentity session = sessionIdentity();
    if (!session)
        return 0;
    QSet<QString> waiting;
    // Offers deleted since they were queued read as null and are skipped.
    for (const QPointer<PromoOffer> &offer : m_pendingPublicationOffers) {
        if (offer)
            waiting.insert(offer->identity());
    }
    const QList<PromoOffer *> offers = context->fetch<PromoOffer>();
    QList<PromoOffer *> selected;
    qint64 codes = 0;
    // An offer stays if it belongs to another member or workspace, is still being published, is
    // under review or waits for its publication.
    for (PromoOffer *offer : offers) {
        if (offer->publishedWorkspaceID() == session->workspaceID && offer->publishedMemberID() == session->memberID
            && !offer->publicationPending() && m_activeReviewIdentity != offer->identity()
            && !waiting.contains(offer->identity())) {
            selected.append(offer);
            codes += offer->codes().size();
        }
    }
    // The review is removed first, while the offer's identity can still be read.
    for (PromoOffer *offer : std::as_const(selected)) {
        removeReview(offer->identity());
        context->deleteObject(offer);
    }
    context->save();
    return codes;
}

} // namespace kippet
