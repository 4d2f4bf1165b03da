#pragma once

// The offline snapshot: everything the sync controller keeps for one account
// on this device, across launches and while offline, in one JSON file. The
// live app list, saved hand-outs and policy keep the service's own JSON
// form; the queued changes below are this application's records.

#include "api/records/HandoffRecords.h"
#include "api/records/LiveAppRecords.h"
#include "api/records/PolicyRecords.h"
#include "platform/json/JsonRecord.h"
#include "platform/storage/StateFile.h"
#include "sync/records/HandoutRecords.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace kippet {

// A completion (or return) queued for the service; identified by `id`.
struct WharfenPendingCompletion {
    QString id;
    QString productID;
    QString handoffID;
    QList<QString> codeIDs;
    std::optional<QString> action; // absent or "complete"; "release" returns the codes

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPendingCompletion;
        return std::make_tuple(field("id", &R::id), field("productID", &R::productID),
                               field("handoffID", &R::handoffID), field("codeIDs", &R::codeIDs),
                               field("action", &R::action));
    }
    bool operator==(const WharfenPendingCompletion &) const = default;
};

// A reservation request in flight for one offer.
struct WharfenPendingReservation {
    QString requestID;              // stays the same for every resend
    qint64 count = 0;               // codes asked for
    std::optional<qint64> targetCount; // stock level asked for, when named

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPendingReservation;
        return std::make_tuple(field("requestID", &R::requestID), field("count", &R::count),
                               field("targetCount", &R::targetCount));
    }
    // Observers of the controller are told of a change only when it is one.
    bool operator==(const WharfenPendingReservation &) const = default;
};

// A deletion queued for the service; identified by `id` (its request id).
struct WharfenPendingDeletion {
    QString id;
    QString productID;
    QString offerID;
    QString offerName;
    QList<QString> codeIDs;
    QString expectedUpdatedAt;
    QString expectedRevision;
    bool deleteOffer = false;
    std::optional<bool> includeDeviceReservations;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPendingDeletion;
        return std::make_tuple(field("id", &R::id), field("productID", &R::productID), field("offerID", &R::offerID),
                               field("offerName", &R::offerName), field("codeIDs", &R::codeIDs),
                               field("expectedUpdatedAt", &R::expectedUpdatedAt),
                               field("expectedRevision", &R::expectedRevision), field("deleteOffer", &R::deleteOffer),
                               field("includeDeviceReservations", &R::includeDeviceReservations));
    }
    bool operator==(const WharfenPendingDeletion &) const = default;
};

// One account's offline state. The maps and lists after `pending` are
// always written (empty when there is nothing) and read as empty when a
// file lacks them.
struct WharfenOfflineSnapshot {
    // The only value of catalogVersion that marks a loaded live app list.
    static constexpr qint64 loadedCatalogVersion = 2;

    QList<WharfenPromoProduct> products;
    std::optional<qint64> catalogVersion;
    std::optional<qint64> bankSnapshotVersion;
    QList<WharfenHandoff> handoffs;
    QList<WharfenPendingCompletion> pending;
    QMap<QString, WharfenPendingReservation> reservations;
    QMap<QString, QList<QString>> prepared;
    std::optional<WharfenPromoPolicy> policy;
    QList<QString> pausedTopUps;
    QList<WharfenPendingDeletion> deletions;
    QMap<QString, WharfenMasterCopyState> masterCopies;
    QMap<QString, WharfenPersonalRedemption> personalRedemptions;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenOfflineSnapshot;
        return std::make_tuple(
            field("products", &R::products), field("catalogVersion", &R::catalogVersion),
            field("bankSnapshotVersion", &R::bankSnapshotVersion), field("handoffs", &R::handoffs),
            field("pending", &R::pending), fieldOr("reservations", &R::reservations, QMap<QString, WharfenPendingReservation>()),
            fieldOr("prepared", &R::prepared, QMap<QString, QList<QString>>()), field("policy", &R::policy),
            fieldOr("pausedTopUps", &R::pausedTopUps, QList<QString>()),
            fieldOr("deletions", &R::deletions, QList<WharfenPendingDeletion>()),
            fieldOr("masterCopies", &R::masterCopies, QMap<QString, WharfenMasterCopyState>()),
            fieldOr("personalRedemptions", &R::personalRedemptions, QMap<QString, WharfenPersonalRedemption>()));
    }
};

// The text of the snapshot's two long lists as last written, so that the
// next write encodes only the apps and hand-outs that changed since; a
// save-first change of one hand-out then costs little more than copying the
// file's bytes. Holds about the file's size in memory.
struct WharfenSnapshotText {
    json::ElementTextCache<WharfenPromoProduct> products;
    json::ElementTextCache<WharfenHandoff> handoffs;
    // The text last written with these texts and the file it became: the
    // same text is not written again over that file while it is untouched.
    struct Written {
        QString path;
        QList<QByteArray> pieces;
        statefile::FileStamp stamp;
    };
    std::optional<Written> written;
};

// The snapshot's JSON text (the same as json::writeBytes gives); with
// `kept`, reusing its texts and keeping the new ones there.
QByteArray encodeOfflineSnapshot(const WharfenOfflineSnapshot &snapshot, WharfenSnapshotText *kept = nullptr);
// The same text in consecutive pieces, the kept texts shared, not copied.
QList<QByteArray> encodeOfflineSnapshotPieces(const WharfenOfflineSnapshot &snapshot, WharfenSnapshotText &kept);

} // namespace kippet
