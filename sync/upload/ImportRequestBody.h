#pragma once

// The body of a code upload to an app's import endpoint, and the size check
// that runs before it is sent. Pure functions of their arguments.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kippet {

// The upload body: "offerId", "rawCodes" and "publishToWebsite" always;
// "webCodeCount" when a count is given (0 included); "appleBatchId" when not
// empty; and with a non-empty import request id, "importRequestId" (as
// given), "resetGeneration", "restoreDeletedUnused" true, and for the offer
// "default" also "restoreDefaultOffer" true. Nothing is ever sent as null.
// An import request id that is not a UUID, or one without a reset
// generation, throws WharfenPromoAPIError status 0 (the import must be
// reviewed again).
QJsonObject makeImportRequestBody(const QString &offerID, const QString &codesText, bool publishToWebsite,
                                  std::optional<qint64> webCodeCount, const QString &appleBatchID,
                                  const QString &importRequestID, std::optional<qint64> resetGeneration);

// Throws WharfenPromoAPIError status 413, code "local_import_too_large", with
// the code-file size guard's message when the codes text or the compact JSON
// of the body is over its limit; returns when the upload may be sent.
void checkImportRequestSize(const QString &codesText, const QJsonObject &body);

} // namespace kippet
