/*
 * Acts out the service's deletions on an in-memory app list and a preview per offer. A deletion
 * first meets any scripted connection trouble, then is matched against earlier request ids; a new
 * one is checked, applied and recorded before its answer goes through reply(), which may lose it.
 * A retry with the same id therefore finds the recorded answer and deletes nothing twice. The
 * fixture at the end puts the same app list into the controller.
 */
#include "tests/sync/DeletionService.h"

#include "platform/PlatformError.h"
#include "platform/json/JsonRecord.h"

#include <QJsonArray>

namespace kippet::deletiontest {

using testsupport::FakeWharfenService;

namespace {

QString key(const QString &productID, const QString &offerID)
{
    return productID + QLatin1Char(':') + offerID;
}

} // namespace

// A value that is not an array gives an empty list, and an item that is not a string becomes an
// empty string.
QStringList stringList(const QJsonValue &array)
{
    QStringList list;
    for (const QJsonValue &item : array.toArray())
        list.append(item.toString());
    return list;
}

WharfenDeletionPreview preview(const QString &productID, const QString &offerID, const QStringList &codeIDs)
{
    WharfenDeletionPreview p;
    p.productId = productID;
    p.offerId = offerID;
    p.offerName = QStringLiteral("Offer ") + offerID;
    p.updatedAt = QStringLiteral("2026-12-01T10:00:00Z");
    p.revision = QStringLiteral("rev-1");
    p.codeIds = codeIDs;
    p.total = codeIDs.size();
    p.webCount = codeIDs.size();
    p.canDeleteOffer = true;
    return p;
}

// The handlers capture this, so the object must stay where it was built for as long as the fake
// can call them.
DeletionService::DeletionService(FakeWharfenService &fake) : m_fake(fake)
{
    catalog().handle([this](const FakeWharfenService::Call &) {
        WharfenCatalogResponse answer{products, 2, std::nullopt, bankSyncVersion, std::nullopt};
        return reply(json::encode(answer));
    });
    previews().handle([this](const FakeWharfenService::Call &call) {
        if (onPreview)
            onPreview(call);
        const QString offer = key(call.params["productId"], call.params["offerId"]);
        if (!offerPreviews.contains(offer))
            return FakeWharfenService::failure(404, QStringLiteral("not_found"));
        return reply(QJsonObject{{"preview", json::encode(offerPreviews.value(offer))}});
    });
    codeDeletions().handle([this](const FakeWharfenService::Call &call) { return deletion(call, false); });
    offerDeletions().handle([this](const FakeWharfenService::Call &call) { return deletion(call, true); });
    savedCodes().handle([this](const FakeWharfenService::Call &) {
        return reply(QJsonObject{{"handoffs", QJsonArray()}, {"complete", true}});
    });
}

// Fills both the app list and the previews, which have to agree. Adding one app id twice lists it
// twice but replaces the previews of offers named again.
void DeletionService::addApp(const QString &productID, const QList<std::pair<QString, QStringList>> &offers)
{
    WharfenPromoProduct product;
    product.id = productID;
    product.name = QStringLiteral("App ") + productID;
    product.slug = productID;
    product.type = QStringLiteral("app");
    product.status = QStringLiteral("active");
    for (const auto &[offerID, codeIDs] : offers) {
        WharfenPromoPool offer;
        offer.id = offerID;
        offer.name = QStringLiteral("Offer ") + offerID;
        offer.enabled = true;
        offer.updatedAt = QStringLiteral("2026-12-01T10:00:00Z");
        offer.summary.total = codeIDs.size();
        offer.summary.available = codeIDs.size();
        product.offers.append(offer);
        offerPreviews.insert(key(productID, offerID), preview(productID, offerID, codeIDs));
    }
    products.append(product);
}

QString DeletionService::previewRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}/deletion-preview"));
}

// This path has no offer id, so deletion() reads it from the request body.
QString DeletionService::codesRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/codes"));
}

QString DeletionService::offerRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/{productId}/offers/{offerId}"));
}

QString DeletionService::savedCodesRoute()
{
    return FakeWharfenService::promo(QStringLiteral("/handoffs"));
}

FakeWharfenService::Route &DeletionService::catalog()
{
    return m_fake.on("GET", FakeWharfenService::promo(QString()));
}

FakeWharfenService::Route &DeletionService::previews()
{
    return m_fake.on("GET", previewRoute());
}

FakeWharfenService::Route &DeletionService::codeDeletions()
{
    return m_fake.on("DELETE", codesRoute());
}

FakeWharfenService::Route &DeletionService::offerDeletions()
{
    return m_fake.on("DELETE", offerRoute());
}

FakeWharfenService::Route &DeletionService::savedCodes()
{
    return m_fake.on("GET", savedCodesRoute());
}

// Successful answers pass through here and are dropped unless reach is `answers`. Refusals are
// returned directly, so they arrive even while answers are being lost.
FakeWharfenService::Response DeletionService::reply(const QJsonObject &body)
{
    if (reach == Reach::answers)
        return FakeWharfenService::json(body);
    return FakeWharfenService::Response::dropped();
}

FakeWharfenService::Response DeletionService::deletion(const FakeWharfenService::Call &call, bool wholeOffer)
{
    // With a value of 1, the first deletion sees a count of 0 and passes; once it is answered, the
    // next sees 1 and meets the trouble. Clearing the value lets a reach that the test sets
    // afterwards stand.
    if (troubleAfter && m_deletionsAnswered >= *troubleAfter) {
        reach = trouble;
        troubleAfter.reset();
    }
    // Comes before the hook and the count, so an offline request deletes and records nothing, and
    // its retry is handled as new.
    if (reach == Reach::offline)
        return FakeWharfenService::Response::dropped();
    if (onDeletion)
        onDeletion(call);

    const QString requestID = call.json.value("requestId").toString();
    // A known request id skips the checks. Its own first run moved the revision on, so checking
    // again would refuse the replay with 409.
    if (!answered.contains(requestID)) {
        const QString productID = call.params["productId"];
        const QString offerID = wholeOffer ? call.params["offerId"] : call.json.value("offerId").toString();
        const QString offer = key(productID, offerID);
        if (!offerPreviews.contains(offer))
            return FakeWharfenService::failure(404, QStringLiteral("not_found"));
        WharfenDeletionPreview &current = offerPreviews[offer];
        if (call.json.value("expectedRevision").toString() != current.revision)
            return FakeWharfenService::failure(409, QStringLiteral("stale_selection"));
        const QStringList codeIDs = stringList(call.json.value("codeIds"));
        // All ids are checked before the first is removed, so a refused request deletes nothing.
        for (const QString &id : codeIDs) {
            if (!current.codeIds.contains(id))
                return FakeWharfenService::failure(400, QStringLiteral("unknown_code"));
        }
        for (const QString &id : codeIDs) {
            ++timesDeleted[id];
            current.codeIds.removeAll(id);
        }
        current.total = current.codeIds.size();
        // The first recorded deletion gives rev-2, the second rev-3. The count runs over all
        // offers, so the revisions of one offer can skip numbers.
        current.revision = QStringLiteral("rev-%1").arg(answered.size() + 2);
        QJsonObject answer{{"requestId", requestID},
                           {"deletedCodeIds", QJsonArray::fromStringList(codeIDs)},
                           {"deleted", codeIDs.size()},
                           {"replayed", false}};
        if (wholeOffer) {
            // This destroys what `current` refers to, so it must not be used from here on. Later
            // previews of the offer get 404.
            offerPreviews.remove(offer);
            deletedOffers.append(offerID);
            for (WharfenPromoProduct &product : products)
                product.offers.removeIf([&](const WharfenPromoPool &o) { return o.id == offerID; });
            answer.insert("deletedOfferId", offerID);
        }
        answered.insert(requestID, answer);
    }
    // Replays and lost answers count towards troubleAfter; refusals and offline requests have
    // returned before this.
    ++m_deletionsAnswered;
    QJsonObject answer = answered.value(requestID);
    return reply(answer);
}

void DeletionFixture::showApp(const QString &productID, const QList<std::pair<QString, QStringList>> &offers)
{
    service.addApp(productID, offers);
    // Takes the service's whole list, so apps added earlier stay shown. Saving comes last so that
    // the snapshot is written with the list in place.
    controller->setProducts(service.products);
    controller->setHasLoadedCatalog(true);
    controller->persistOfflineState();
}

QList<FakeWharfenService::Call> DeletionFixture::deletionCalls() const
{
    QList<FakeWharfenService::Call> calls;
    for (const FakeWharfenService::Call &call : fake.calls()) {
        if (call.method == "DELETE")
            calls.append(call);
    }
    return calls;
}

// Takes the text from the controller's own throwing function, so tests need no copy of the
// message.
QString DeletionFixture::unreadableAnswerMessage()
{
    try {
        WharfenSyncController::throwUnparseableAnswer();
    } catch (const PlatformError &e) {
        return e.description();
    }
    return {};
}

} // namespace kippet::deletiontest
