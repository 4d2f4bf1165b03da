#pragma once

// Set-ups shared by the tests of prepared hand-outs, completing hand-outs
// and redeeming a code here: a ready account on the cycle fixture, offer
// details by kind, and the service routes these operations speak.

#include "api/WharfenPromoAPIError.h"
#include "platform/json/JsonRecord.h"
#include "tests/support/AwaitTask.h"
#include "tests/sync/CycleFixture.h"

#include <QJsonArray>

namespace kippet::handouttest {

using testsupport::await;
using testsupport::FakeWharfenService;
using C = WharfenSyncController;

inline const QString appHandoffsPath = FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs"));
inline const QString oneHandoffPath = FakeWharfenService::promo(QStringLiteral("/{productId}/handoffs/{handoffId}"));

// Signed in (by the fixture) with a loaded live app list and these hand-outs.
inline void ready(cycletest::CycleFixture &f, const PromoProducts &products, const Handoffs &handoffs)
{
    f.controller->setHasLoadedCatalog(true);
    f.controller->setProducts(products);
    f.controller->setHandoffs(handoffs);
}

// The fixture and its controller, for a test's own set-up to build on.
struct FlowFixture {
    cycletest::CycleFixture f;
    WharfenSyncController &c = *f.controller;
};

// App Store app details; the fixture's clock stands on 2026-12-17.
inline WharfenPromoDetails details(const QString &codeKind = QStringLiteral("oneTime"),
                                   const QString &environment = QStringLiteral("production"),
                                   const QString &expiresOn = QStringLiteral("2027-06-30"))
{
    WharfenPromoDetails d;
    d.productKind = QStringLiteral("app");
    d.codeKind = codeKind;
    d.environment = environment;
    d.expiresOn = expiresOn;
    return d;
}

inline const QString expiredDay = QStringLiteral("2026-12-01");

inline WharfenPromoPool offerWith(const QString &id, const std::optional<WharfenPromoDetails> &offerDetails,
                                  qint64 available = 0)
{
    WharfenPromoPool offer = cycletest::offer(id, available);
    offer.details = offerDetails;
    return offer;
}

inline WharfenCustomCode customCode(const QString &id = QStringLiteral("custom-1"))
{
    return {id, QStringLiteral("LAUNCH2026"), std::nullopt};
}

// A saved multi-offer copy of the app, not marked used, holding the codes.
inline WharfenMasterCopyState copyHolding(const QString &productID, const QString &offerID, const QString &receiptID,
                                          const QStringList &codeIDs)
{
    WharfenMasterHandout handout;
    handout.id = QStringLiteral("M-1");
    handout.productID = productID;
    WharfenMasterOfferSelection selection;
    selection.offerID = offerID;
    for (const QString &id : codeIDs)
        selection.codes.append(WharfenSelectedCode{receiptID, cycletest::code(id)});
    handout.offers.append(selection);
    WharfenMasterCopyState state;
    state.copied = handout;
    return state;
}

// The service's answer to a completion: the controller's hand-out of that
// id with those codes in the state the action gives them.
inline FakeWharfenService::Response completionAnswer(const FakeWharfenService::Call &call,
                                                     const WharfenSyncController &controller)
{
    WharfenHandoff answered;
    for (const WharfenHandoff &held : controller.handoffs()) {
        if (held.id == call.params[QStringLiteral("handoffId")])
            answered = held;
    }
    const QJsonArray ids = call.json[QStringLiteral("codeIds")].toArray();
    for (WharfenPromoCode &code : answered.codes) {
        if (ids.contains(code.id))
            code.handoffState = call.params[QStringLiteral("action")] == QLatin1String("release")
                                    ? QStringLiteral("released")
                                    : QStringLiteral("completed");
    }
    return FakeWharfenService::json(QJsonObject{{QStringLiteral("handoff"), json::encode(answered)}});
}

// A queued deletion of codes of the offer.
inline WharfenPendingDeletion deletionOf(const QString &productID, const QString &offerID, const QStringList &ids)
{
    WharfenPendingDeletion deletion;
    deletion.id = QStringLiteral("D-1");
    deletion.productID = productID;
    deletion.offerID = offerID;
    deletion.offerName = QStringLiteral("Offer ") + offerID;
    deletion.codeIDs = ids;
    deletion.expectedUpdatedAt = QStringLiteral("2026-12-01T10:00:00Z");
    deletion.expectedRevision = QStringLiteral("rev-1");
    return deletion;
}

// The service's side of a top-up: the app's hand-outs (none new), a
// reservation answered with a new hand-out of `granted[i]` codes for the
// i-th request (none after the list), and the live app list as it stands.
struct TopUpService {
    FakeWharfenService::Route &refresh;
    FakeWharfenService::Route &reserve;
    FakeWharfenService::Route &catalog;

    TopUpService(cycletest::CycleFixture &f, QList<int> granted)
        : refresh(f.fake.on("GET", appHandoffsPath)),
          reserve(f.fake.on("POST", appHandoffsPath)),
          catalog(f.fake.on("GET", FakeWharfenService::promo(QString())))
    {
        refresh.byDefault(FakeWharfenService::json(QJsonObject{{QStringLiteral("handoffs"), QJsonArray()}}));
        reserve.handle([this, granted](const FakeWharfenService::Call &call) {
            const int round = reserve.count() - 1; // this request is counted already
            QStringList ids;
            for (int i = 0; i < granted.value(round, 0); ++i)
                ids.append(QStringLiteral("new%1-%2").arg(round).arg(i));
            if (ids.isEmpty())
                return FakeWharfenService::json(QJsonObject{});
            const WharfenHandoff granted = cycletest::handoff(QStringLiteral("r%1").arg(round),
                                                              call.params[QStringLiteral("productId")],
                                                              call.json[QStringLiteral("offerId")].toString(), ids);
            return FakeWharfenService::json(QJsonObject{{QStringLiteral("handoff"), json::encode(granted)}});
        });
        WharfenSyncController *controller = f.controller.get();
        catalog.handle([controller](const FakeWharfenService::Call &) {
            const WharfenCatalogResponse answer{controller->products(), 2, std::nullopt, std::nullopt, std::nullopt};
            return FakeWharfenService::json(json::encode(answer));
        });
    }
};

inline QStringList codeIDs(const std::optional<WharfenHandoff> &handoff)
{
    QStringList ids;
    if (handoff) {
        for (const WharfenPromoCode &code : handoff->codes)
            ids.append(code.id);
    }
    return ids;
}

} // namespace kippet::handouttest
