/*
 * Decides whether a batch found at Apple fits what a job's review announced, and turns a job's
 * status string into display text. Both work on exact, case-sensitive string comparison and change
 * nothing in the records.
 */
#include "api/records/GenerationJobRecords.h"

#include <QHash>

namespace kippet {

bool WharfenGenerationCandidate::matchesReview(const WharfenGenerationJobReview &review) const
{
    // An unset optional equals no plain value, so a missing numberOfCodes fails even against a
    // count of 0. Comparing active with true also rejects a present false, which testing the
    // optional alone would accept.
    return !batchId.isEmpty() && numberOfCodes == review.count && expiresOn == review.expiresOn
           && environment == review.environment && active == true;
}

QString WharfenGenerationJob::statusText() const
{
    // Built once, on the first call, and shared by all later calls.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("prepared"), QStringLiteral("Ready to generate")},
        {QStringLiteral("creatingOffer"), QStringLiteral("Creating the offer with Apple…")},
        {QStringLiteral("creatingBatch"), QStringLiteral("Generating codes with Apple…")},
        {QStringLiteral("needsCheck"), QStringLiteral("Needs a status check")},
        {QStringLiteral("batchCreated"), QStringLiteral("Codes generated · Saving to Wharfen")},
        {QStringLiteral("importing"), QStringLiteral("Saving codes to Wharfen…")},
        {QStringLiteral("needsImportReview"), QStringLiteral("Review before saving")},
        {QStringLiteral("completed"), QStringLiteral("Codes saved")},
        {QStringLiteral("cancelled"), QStringLiteral("Cancelled")},
        {QStringLiteral("failed"), QStringLiteral("Couldn't finish")},
    };
    // A status not in the table still gets text: "completed" gives "Codes saved", while "paused"
    // gives the fallback.
    return texts.value(status, QStringLiteral("Checking status…"));
}

} // namespace kippet
