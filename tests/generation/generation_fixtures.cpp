/*
 * Builds sample records for the code-generation tests that agree with one another, plus two small
 * file helpers. The purchase token, purchase id and offer id in the options recur in the request,
 * and the job copies much of its review from the request it is given, so a changed literal usually
 * has to change in the other builders too.
 */
#include "tests/generation/generation_fixtures.h"

#include <QFile>
#include <QTimeZone>

namespace kippet::testsupport {

// In January Los Angeles is eight hours behind UTC, so this is 18:00 UTC, the instant
// generationJob() writes as text into createdAt. Move both together.
QDateTime generationNow()
{
    return QDateTime(QDate(2026, 1, 15), QTime(10, 0), QTimeZone(QByteArrayLiteral("America/Los_Angeles")));
}

WharfenAppleGenerationOptions generationOptions(const QString &kind)
{
    WharfenAppleGenerationOptions options;
    options.purchase = {QStringLiteral("1"), kind, QStringLiteral("Pro Monthly"), QStringLiteral("com.example.pro"),
                        QStringLiteral("autoRenewable"), QStringLiteral("ONE_MONTH"), QStringLiteral("approved"),
                        true, std::nullopt, QStringLiteral("token-1")};
    WharfenAppleGenerationOffer active;
    active.id = QStringLiteral("offer-1");
    active.name = QStringLiteral("Spring");
    active.active = true;
    active.details.referenceName = QStringLiteral("Spring");
    active.details.offerKind = QStringLiteral("free");
    // Copied after the details are filled in, so the two offers differ in id and active flag
    // alone.
    WharfenAppleGenerationOffer inactive = active;
    inactive.id = QStringLiteral("offer-2");
    inactive.active = false;
    options.offers = {active, inactive};
    options.territories = {{QStringLiteral("USA"), QStringLiteral("United States"), std::nullopt},
                           {QStringLiteral("CAN"), QStringLiteral("Canada"), std::nullopt}};
    // The request's count of 10 lies inside both ranges, so switching its environment does not
    // push the count out of bounds.
    options.capabilities = {{1, 500}, {1, 100}};
    options.newFreeOffer.durations = {QStringLiteral("ONE_MONTH")};
    options.newFreeOffer.customerEligibility = {QStringLiteral("newCustomers"), QStringLiteral("pastPurchasers")};
    options.newFreeOffer.offerEligibility = {QStringLiteral("replaceIntroOffers"), QStringLiteral("stackWithIntroOffers")};
    return options;
}

WharfenGenerationRequest generationRequest(const QString &requestId)
{
    WharfenGenerationRequest request;
    request.requestId = requestId;
    request.purchaseToken = QStringLiteral("token-1");
    request.purchaseId = QStringLiteral("1");
    request.purchaseKind = QStringLiteral("subscription");
    request.appleOfferId = QStringLiteral("offer-1");
    request.count = 10;
    request.environment = QStringLiteral("production");
    // Lies 45 days after generationNow(); a test that moves the clock past it has an expired
    // request.
    request.expiresOn = QStringLiteral("2026-03-01");
    request.resetGeneration = 0;
    request.webCodeCount = 2;
    return request;
}

WharfenGenerationJob generationJob(const WharfenGenerationRequest &request, const QString &productId,
                                   const QString &status, const QString &nextAction, qint64 revision)
{
    WharfenGenerationJob job;
    // Uses the first eight characters of the request id: "6E1D1E4A-..." gives "job-6e1d1e4a".
    // Requests that share those characters get the same job id.
    job.id = QStringLiteral("job-") + request.requestId.left(8).toLower();
    job.requestId = request.requestId;
    job.productId = productId;
    job.revision = revision;
    job.status = status;
    job.createdAt = QStringLiteral("2026-01-15T18:00:00Z");
    job.updatedAt = job.createdAt;
    job.nextAction = nextAction;
    WharfenGenerationJobReview &review = job.review;
    review.purchase = {request.purchaseId, request.purchaseKind, QStringLiteral("Pro Monthly"),
                       QStringLiteral("com.example.pro"), QStringLiteral("autoRenewable"), std::nullopt};
    // A missing offer id alone marks the job as creating an offer; newOffer is not consulted here
    // and supplies just the reference name below.
    review.createsAppleOffer = !request.appleOfferId;
    review.appleOfferId = request.appleOfferId;
    review.appleReferenceName = request.newOffer ? request.newOffer->referenceName : QStringLiteral("Spring");
    review.count = request.count;
    review.environment = request.environment;
    review.expiresOn = request.expiresOn;
    review.publicName = request.publicName.value_or(QStringLiteral("Spring"));
    review.wharfenOfferId = QStringLiteral("w-offer-1");
    review.webCodeCount = request.webCodeCount;
    review.resetGeneration = request.resetGeneration;
    review.details.referenceName = QStringLiteral("Spring");
    review.details.offerKind = QStringLiteral("free");
    review.details.expiresOn = request.expiresOn;
    review.details.environment = request.environment;
    return job;
}

WharfenGenerationIntent generationIntent(const QString &id, const QString &productID, const QDateTime &createdAt)
{
    WharfenGenerationIntent intent;
    intent.id = id;
    intent.productID = productID;
    // The intent's id doubles as the request id inside the stored JSON, so one value links the
    // saved intent to its request.
    intent.requestJSON = generationRequest(id).encoded();
    intent.createdAt = createdAt;
    return intent;
}

memberauth::WharfenMemberSession generationSession(const QUrl &baseURL, const QString &memberID,
                                                   const QString &workspaceID)
{
    memberauth::WharfenMemberSession session;
    session.accessToken = QStringLiteral("tok-123");
    session.baseURL = baseURL;
    session.identity = {memberID, workspaceID};
    return session;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An existing but empty file gives the same result as an unreadable one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed open skips the write, and a short write also counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace kippet::testsupport
