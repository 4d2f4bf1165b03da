#pragma once

// Helpers shared by the sources of the publication of saved imports.

#include "platform/store/ModelContext.h"
#include "sync/WharfenSyncController.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace kippet {

class PromoOffer;

namespace publication {

// The library context the offer is saved in; none for an offer that was
// never inserted, or that is deleted.
store::ModelContext *libraryContext(const PromoOffer *offer);
// Saves the offer's library context (every unsaved change in it); throws
// the store's error.
void saveLibrary(PromoOffer *offer);
void saveLibraryIgnoringFailure(PromoOffer *offer);
// A refusal found on this side: WharfenPromoAPIError, status 0 unless given.
[[noreturn]] void refuse(const QString &message, int status = 0, const std::optional<QString> &code = std::nullopt);
// The offer while its library holds it (not deleted, not cancelled);
// otherwise the publication ends without a message.
PromoOffer &alive(const QPointer<PromoOffer> &offer);
// The offer while it is alive and its publication still frozen (a cancel
// may take it back for review while a request is out); otherwise the
// publication ends without a message.
PromoOffer &stillFrozen(const QPointer<PromoOffer> &offer);
// No pending publication: the frozen texts emptied, every attempt flag
// cleared; the published ids and choices stay.
void endPendingPublication(PromoOffer &offer);
// "promo_offer_" and 32 lower-case hexadecimal digits.
QString newClientOfferID();

} // namespace publication
} // namespace kippet
