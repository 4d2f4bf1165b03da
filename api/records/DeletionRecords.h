/*
 * Describes deletion data as plain structs, each with a static jsonFields table that pairs JSON
 * keys with member pointers. The JSON layer can work from these tables without code written for
 * each struct. The preview arrives inside its own response wrapper and is comparable as a whole,
 * while the deletion result is a separate record with no comparison.
 */
#pragma once

// What the service would remove when codes of one offer are deleted, and
// the answer of a deletion. Decoding checks JSON types only; the relations
// between the fields are checked by the deleting operations before use.

#include "platform/json/JsonRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kippet {

struct WharfenDeletionPreview {
    QString productId;
    QString offerId;
    QString offerName;
    QString updatedAt;
    QString revision;
    QList<QString> codeIds;
    // The counts are stored as received and are not computed from the id lists, so nothing in this
    // struct makes total equal codeIds.size().
    qint64 total = 0;
    qint64 webCount = 0;
    qint64 privateCount = 0;
    qint64 heldHere = 0;
    qint64 heldElsewhere = 0;
    bool canDeleteOffer = false;
    // Unset, false and true are three distinct states here, and the comparison below keeps them
    // apart: an unset value does not equal false.
    std::optional<bool> selectionLimited;
    // An unset list differs from a present but empty one. Order counts too, so a preview listing
    // ids A, B is unequal to one listing B, A.
    std::optional<QList<QString>> protectedCodeIds;
    std::optional<QList<QString>> heldHereCodeIds;
    std::optional<QList<QString>> unusedCodeIds;
    std::optional<qint64> unusedCount;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenDeletionPreview;
        // A member left out of this list would be unknown to the JSON code yet still take part in
        // operator==, so two previews could differ by a value that never travels.
        return std::make_tuple(
            field("productId", &R::productId), field("offerId", &R::offerId), field("offerName", &R::offerName),
            field("updatedAt", &R::updatedAt), field("revision", &R::revision), field("codeIds", &R::codeIds),
            field("total", &R::total), field("webCount", &R::webCount), field("privateCount", &R::privateCount),
            field("heldHere", &R::heldHere), field("heldElsewhere", &R::heldElsewhere),
            field("canDeleteOffer", &R::canDeleteOffer), field("selectionLimited", &R::selectionLimited),
            field("protectedCodeIds", &R::protectedCodeIds), field("heldHereCodeIds", &R::heldHereCodeIds),
            field("unusedCodeIds", &R::unusedCodeIds), field("unusedCount", &R::unusedCount));
    }
    // Field by field (a reviewed preview is handed back unchanged).
    bool operator==(const WharfenDeletionPreview &) const = default;
};

struct WharfenDeletionPreviewResponse {
    WharfenDeletionPreview preview;

    static auto jsonFields() { return std::make_tuple(json::field("preview", &WharfenDeletionPreviewResponse::preview)); }
};

struct WharfenDeletionResponse {
    QString requestId;
    QList<QString> deletedCodeIds;
    // Unset means no offer id was given, which is not the same as an empty string.
    std::optional<QString> deletedOfferId;
    qint64 deleted = 0;
    bool replayed = false;

    static auto jsonFields()
    {
        using namespace json;
        using R = WharfenDeletionResponse;
        return std::make_tuple(field("requestId", &R::requestId), field("deletedCodeIds", &R::deletedCodeIds),
                               field("deletedOfferId", &R::deletedOfferId), field("deleted", &R::deleted),
                               field("replayed", &R::replayed));
    }
};

} // namespace kippet
