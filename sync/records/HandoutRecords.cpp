/*
 * Gathers a hand-out's codes offer by offer, skipping custom offers whole; details are tested for
 * presence before their kind.
 */
#include "sync/records/HandoutRecords.h"

namespace kippet {

QList<WharfenSelectedCode> WharfenMasterHandout::oneTimeCodes() const
{
    QList<WharfenSelectedCode> codes;
    for (const WharfenMasterOfferSelection &offer : offers) {
        if (offer.details && offer.details->codeKind == QLatin1String("custom"))
            continue;
        codes += offer.codes;
    }
    return codes;
}

} // namespace kippet
