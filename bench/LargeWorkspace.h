#pragma once

// A large workspace made up for the benchmarks: 200 apps of 10 offers each,
// and a saved hand-out of 50 reserved codes per offer (100,000 codes). A
// bench that wants one larger app asks largeApp() for more offers and
// largeHandoff() for more codes.

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "sync/WharfenSyncController.h"
#include "sync/records/OfflineSnapshot.h"

#include <QTemporaryDir>

#include <memory>

namespace kippet::bench {

constexpr int appCount = 200;
constexpr int offersPerApp = 10;
constexpr int codesPerOffer = 50;

// App number `a`, with `offers` offers.
inline WharfenPromoProduct largeApp(int a, int offers = offersPerApp)
{
    WharfenPromoProduct product;
    product.id = QStringLiteral("app-%1").arg(a);
    product.name = QStringLiteral("Application number %1").arg(a);
    product.slug = product.id;
    product.appStoreId = QString::number(1400000000 + a);
    product.iconUrl = QStringLiteral("/assets/icons/%1.png").arg(a);
    product.type = QStringLiteral("app");
    product.status = QStringLiteral("active");
    product.purchaseAvailability = WharfenPurchaseAvailability{QStringLiteral("hasPurchases"),
                                                               QStringLiteral("2026-03-01T08:00:00Z"),
                                                               product.appStoreId};
    for (int o = 0; o < offers; ++o) {
        WharfenPromoPool offer;
        offer.id = QStringLiteral("%1").arg(6700000000LL + a * 100 + o);
        offer.name = QStringLiteral("Three months free %1").arg(o);
        offer.enabled = true;
        offer.updatedAt = QStringLiteral("2026-02-11T10:20:30Z");
        offer.summary = {500, 420, 60, 0, 10, 10, 400, 380, 40, 0};
        WharfenPromoDetails details;
        details.productKind = QStringLiteral("autoRenewableSubscription");
        details.offerKind = QStringLiteral("freeTrial");
        details.offerDuration = QStringLiteral("threeMonths");
        details.expiresOn = QStringLiteral("2027-01-31");
        details.iapProductId = QStringLiteral("com.example.pro.monthly");
        offer.details = details;
        product.offers.append(offer);
    }
    return product;
}

// The saved hand-out of `codes` codes of one offer of the app; codes are
// numbered on from `serial`.
inline WharfenHandoff largeHandoff(int a, const WharfenPromoProduct &product, const WharfenPromoPool &offer,
                                   int &serial, int codes = codesPerOffer)
{
    WharfenHandoff handoff;
    handoff.id = QStringLiteral("H-%1-%2").arg(a).arg(offer.id);
    handoff.productId = product.id;
    handoff.offerId = offer.id;
    handoff.state = QStringLiteral("reserved");
    handoff.createdAt = handoff.updatedAt = QStringLiteral("2026-02-11T10:20:30Z");
    handoff.productName = product.name;
    handoff.offerName = offer.name;
    handoff.details = offer.details;
    for (int c = 0; c < codes; ++c, ++serial) {
        const QString code = QStringLiteral("K%1").arg(serial, 11, 36, QLatin1Char('0')).toUpper();
        handoff.codes.append({QStringLiteral("9f1c2e4a-0b7d-4c35-9a61-%1").arg(serial, 12, 16, QLatin1Char('0')), code,
                              QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=1400000000&code=") + code,
                              QStringLiteral("available"), QStringLiteral("reserved")});
    }
    return handoff;
}

// A controller without a window, keeping its files in the folder and
// reaching the service (if at all) through the client.
inline std::unique_ptr<WharfenSyncController> localController(WharfenPromoAPI &api, const QTemporaryDir &folder,
                                                               std::shared_ptr<SyncCompanionFactory> companions = {})
{
    WharfenSyncDependencies dependencies;
    dependencies.companions = std::move(companions);
    dependencies.api = &api;
    dependencies.offline = WharfenOfflineStore{folder.filePath(QStringLiteral("OfflinePromos")),
                                               QStringLiteral("6F1C2E4A-0B7D-4C35-9A61-2D8E5F0B1C3A")};
    dependencies.iconStore = WharfenIconStore(folder.filePath(QStringLiteral("Icons")));
    dependencies.hasWindow = [] { return false; };
    return std::make_unique<WharfenSyncController>(std::move(dependencies));
}

// A session of a member of the workspace; its service address is never
// reached (nothing here sends).
inline memberauth::WharfenMemberSession offlineSession()
{
    memberauth::WharfenMemberSession session;
    session.accessToken = QStringLiteral("token");
    session.baseURL = QUrl(QStringLiteral("https://127.0.0.1:9"));
    session.identity = {QStringLiteral("mem_1"), QStringLiteral("ws_1")};
    return session;
}

// The whole workspace as an offline snapshot with its live app list loaded.
inline WharfenOfflineSnapshot largeSnapshot()
{
    WharfenOfflineSnapshot snapshot;
    snapshot.catalogVersion = 2;
    snapshot.bankSnapshotVersion = 2;
    snapshot.policy = WharfenPromoPolicy{1, 10, 100, 4, QStringLiteral("2026-02-01T00:00:00Z")};
    int serial = 0;
    for (int a = 0; a < appCount; ++a) {
        snapshot.products.append(largeApp(a));
        for (const WharfenPromoPool &offer : snapshot.products.last().offers)
            snapshot.handoffs.append(largeHandoff(a, snapshot.products.last(), offer, serial));
    }
    return snapshot;
}

} // namespace kippet::bench
