/*
 * Builds the JSON object for a code upload and measures the finished body against the size limits,
 * with a refusal from either step thrown as WharfenPromoAPIError.
 */
#include "sync/upload/ImportRequestBody.h"

#include "api/WharfenPromoAPIError.h"
#include "library/import/PromoCSVParser.h"
#include "platform/Uuid.h"
#include "platform/json/JsonRecord.h"

namespace kippet {

QJsonObject makeImportRequestBody(const QString &offerID, const QString &codesText, bool publishToWebsite,
                                  std::optional<qint64> webCodeCount, const QString &appleBatchID,
                                  const QString &importRequestID, std::optional<qint64> resetGeneration)
{
    QJsonObject body{{QStringLiteral("offerId"), offerID},
                     {QStringLiteral("rawCodes"), codesText},
                     {QStringLiteral("publishToWebsite"), publishToWebsite}};
    if (webCodeCount)
        body.insert(QStringLiteral("webCodeCount"), *webCodeCount);
    if (!appleBatchID.isEmpty())
        body.insert(QStringLiteral("appleBatchId"), appleBatchID);
    // An empty id means a plain upload: a reset generation passed along with it is silently left
    // out.
    if (!importRequestID.isEmpty()) {
        // Checked before the id goes in, so *resetGeneration below never reads an empty optional.
        if (!uuid::isUuidText(importRequestID) || !resetGeneration)
            throw WharfenPromoAPIError(0, QStringLiteral("This import needs to be reviewed again before continuing."));
        body.insert(QStringLiteral("importRequestId"), importRequestID);
        body.insert(QStringLiteral("resetGeneration"), *resetGeneration);
        body.insert(QStringLiteral("restoreDeletedUnused"), true);
        if (offerID == QStringLiteral("default"))
            body.insert(QStringLiteral("restoreDefaultOffer"), true);
    }
    return body;
}

void checkImportRequestSize(const QString &codesText, const QJsonObject &body)
{
    // Measured on the serialized form, since escaping makes it longer than the text: a line break
    // in rawCodes becomes two characters.
    const qint64 bodyBytes = json::serialize(body).size();
    if (const auto message = PromoCSVParser::uploadTooLargeMessage(codesText, bodyBytes))
        throw WharfenPromoAPIError(413, *message, QStringLiteral("local_import_too_large"));
}

} // namespace kippet
