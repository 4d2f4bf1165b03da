#pragma once

// Records and set-ups shared by the tests of hand-out state, queued
// deletions and Return Codes and Sign Out.

#include "platform/json/JsonRecord.h"
#include "tests/sync/SyncFixture.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <optional>

namespace kippet::synctest {

inline WharfenPromoCode promoCode(const QString &id, const std::optional<QString> &handoffState)
{
    return {id, QStringLiteral("CODE-") + id, std::nullopt, QStringLiteral("available"), handoffState};
}

inline WharfenPendingCompletion completion(const QString &handoffID, const QStringList &codeIDs,
                                           const std::optional<QString> &action = std::nullopt,
                                           const QString &productID = QStringLiteral("app-1"))
{
    return {QStringLiteral("C-") + handoffID + codeIDs.join(QString()), productID, handoffID, codeIDs, action};
}

inline WharfenPendingDeletion codeDeletion(const QString &id, const QString &productID, const QString &offerID,
                                           const QStringList &codeIDs)
{
    WharfenPendingDeletion deletion;
    deletion.id = id;
    deletion.productID = productID;
    deletion.offerID = offerID;
    deletion.offerName = QStringLiteral("Offer");
    deletion.codeIDs = codeIDs;
    deletion.expectedUpdatedAt = QStringLiteral("2026-02-01T10:00:00Z");
    deletion.expectedRevision = QStringLiteral("rev-7");
    return deletion;
}

// Signed in with a loaded live app list, without talking to the service.
inline void signedInHere(SyncFixture &f, const PromoProducts &products, const Handoffs &handoffs)
{
    f.controller->setSession(f.session());
    f.controller->setHasLoadedCatalog(true);
    f.controller->setProducts(products);
    f.controller->setHandoffs(handoffs);
}

// Every later snapshot write fails: a folder stands where the file goes.
inline void blockSnapshotWrites(const SyncFixture &f)
{
    QFile::remove(f.snapshotPath());
    QDir().mkpath(f.snapshotPath() + QStringLiteral("/in-the-way"));
}

inline std::optional<WharfenOfflineSnapshot> savedSnapshot(const SyncFixture &f)
{
    return f.store.load(f.session().identity.memberID, f.session().identity.workspaceID);
}

} // namespace kippet::synctest
