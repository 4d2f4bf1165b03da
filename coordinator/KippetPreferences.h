#pragma once

// The availability coordinator's durable state: hidden-app wishes and the
// queue of hidden-app changes still to send, what the service last
// confirmed per app, and when this device last re-checked a batch's
// activation or fetched an app's purchase availability. One small JSON
// file per account scope (server origin, workspace, member and device),
// next to the offline snapshots.

#include "memberauth/MemberAuthRecords.h"
#include "platform/json/JsonRecord.h"
#include "sync/StateFileNames.h"
#include "sync/WharfenOfflineStore.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace kippet {

// One queued hidden-app change; `id` is also the request id sent with it.
struct WharfenPendingVisibility {
    QString id;
    QString productID;
    bool hidden = false;
    qint64 expectedRevision = 0;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPendingVisibility;
        return std::make_tuple(field("id", &R::id), field("productID", &R::productID), field("hidden", &R::hidden),
                               field("expectedRevision", &R::expectedRevision));
    }
    bool operator==(const WharfenPendingVisibility &) const = default;
};

// The hidden state and revision the service last confirmed for an app.
struct WharfenVisibilityAcknowledgement {
    bool hidden = false;
    qint64 revision = 0;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenVisibilityAcknowledgement;
        return std::make_tuple(field("hidden", &R::hidden), field("revision", &R::revision));
    }
    bool operator==(const WharfenVisibilityAcknowledgement &) const = default;
};

// When this device last asked for a batch's activation to be verified, and
// the activation end for which it asked at or after that end.
struct WharfenActivationAttempt {
    QDateTime attemptedAt;
    std::optional<QDateTime> deadlineAttempted;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenActivationAttempt;
        return std::make_tuple(field("attemptedAt", &R::attemptedAt),
                               field("deadlineAttempted", &R::deadlineAttempted));
    }
    bool operator==(const WharfenActivationAttempt &) const = default;
};

struct WharfenKippetPreferences {
    // Changes not yet confirmed by the service, in sending order; one per app.
    QList<WharfenPendingVisibility> visibility;
    // The user's wish per product id (true = hidden).
    QMap<QString, bool> desiredVisibility;
    QMap<QString, WharfenVisibilityAcknowledgement> acknowledgedVisibility;
    // Keyed by the lower-cased batch id.
    QMap<QString, WharfenActivationAttempt> activationAttempts;
    // Keyed by product id, ":" and App Store id.
    QMap<QString, QDateTime> purchaseAttempts;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenKippetPreferences;
        return std::make_tuple(field("visibility", &R::visibility), field("desiredVisibility", &R::desiredVisibility),
                               field("acknowledgedVisibility", &R::acknowledgedVisibility),
                               field("activationAttempts", &R::activationAttempts),
                               field("purchaseAttempts", &R::purchaseAttempts));
    }
    bool operator==(const WharfenKippetPreferences &) const = default;
};

namespace coordinator {

// Neither read nor written past this many bytes.
inline constexpr qint64 preferencesFileLimit = 2000000;

QString preferencesPath(const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store);

// The scope's preferences; the empty record when it has no file. Throws the
// file's PlatformError, a PlatformError for a file over the limit or one
// that breaks the queue's rules (duplicate app, an id that is not a UUID, an
// empty product id, a negative revision), or json::DecodeError.
WharfenKippetPreferences loadKippetPreferences(const memberauth::WharfenMemberSession &session,
                                               const WharfenOfflineStore &store);

// Replaces the scope's file in one step (mode 0600 in a 0700 folder). A
// record that breaks one of the reader's rules and an encoding over the
// limit throw before anything is written; every failure leaves the earlier
// file as it was.
void saveKippetPreferences(const WharfenKippetPreferences &preferences,
                           const memberauth::WharfenMemberSession &session, const WharfenOfflineStore &store);

} // namespace coordinator

} // namespace kippet
