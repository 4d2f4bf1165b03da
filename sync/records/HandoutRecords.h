#pragma once

// Local hand-out state kept in the offline snapshot and never sent to the
// service as such: multi-offer copies of one app (a message with codes of
// several offers, copied and later marked handed out) and the codes saved
// for redemption on this device. Each record reads and writes a JSON object
// whose members are named like its fields; equality compares every field.

#include "api/records/LiveAppRecords.h"
#include "library/offer/PromoDetails.h"
#include "platform/json/JsonRecord.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace kippet {

// One code picked for a hand-out, with the saved hand-out that holds it here.
struct WharfenSelectedCode {
    std::optional<QString> receiptID;
    WharfenPromoCode code;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenSelectedCode;
        return std::make_tuple(field("receiptID", &R::receiptID), field("code", &R::code));
    }
    bool operator==(const WharfenSelectedCode &) const = default;
};

// The codes picked from one offer of the app for a multi-offer hand-out.
struct WharfenMasterOfferSelection {
    QString offerID;
    QString offerName;
    std::optional<WharfenPromoDetails> details;
    QList<WharfenSelectedCode> codes;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenMasterOfferSelection;
        return std::make_tuple(field("offerID", &R::offerID), field("offerName", &R::offerName),
                               field("details", &R::details), field("codes", &R::codes));
    }
    bool operator==(const WharfenMasterOfferSelection &) const = default;
};

// One multi-offer hand-out message of one app; identified by `id`.
struct WharfenMasterHandout {
    QString id;
    QString productID;
    QString productName;
    QMap<QString, qint64> quantities; // codes chosen per offer id
    QList<WharfenMasterOfferSelection> offers;
    QString text;                     // the exact message that was copied
    std::optional<QDateTime> usedAt;  // when it was marked handed out

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenMasterHandout;
        return std::make_tuple(field("id", &R::id), field("productID", &R::productID),
                               field("productName", &R::productName), field("quantities", &R::quantities),
                               field("offers", &R::offers), field("text", &R::text), field("usedAt", &R::usedAt));
    }
    bool operator==(const WharfenMasterHandout &) const = default;

    // The codes of the offers that hand out one-time codes (details absent,
    // or a code kind other than exactly "custom"), in offer order and then
    // stored order; duplicates stay.
    QList<WharfenSelectedCode> oneTimeCodes() const;
};

// The saved multi-offer copy state of one app.
struct WharfenMasterCopyState {
    std::optional<WharfenMasterHandout> copied;      // last put on the clipboard
    std::optional<WharfenMasterHandout> pendingCopy; // saved before it is copied

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenMasterCopyState;
        return std::make_tuple(field("copied", &R::copied), field("pendingCopy", &R::pendingCopy));
    }
    bool operator==(const WharfenMasterCopyState &) const = default;
};

// One code saved for redemption on this device; identified by `id`.
struct WharfenPersonalRedemption {
    QString id;
    QString productID;
    QString offerID;
    QString productName;
    QString offerName;
    WharfenSelectedCode selected;
    QUrl url;       // the redemption link to open
    bool reusable = false;
    bool opened = false;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenPersonalRedemption;
        return std::make_tuple(field("id", &R::id), field("productID", &R::productID), field("offerID", &R::offerID),
                               field("productName", &R::productName), field("offerName", &R::offerName),
                               field("selected", &R::selected), field("url", &R::url),
                               field("reusable", &R::reusable), field("opened", &R::opened));
    }
    bool operator==(const WharfenPersonalRedemption &) const = default;
};

} // namespace kippet
