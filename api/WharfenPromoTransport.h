#pragma once

// The HTTP exchange beneath the promo API client: a finished request, the
// answer of one attempt, and the errors of the network layer.
//
// Network failures are thrown as PlatformError in PlatformError::urlDomain
// with the codes below (and those of PlatformError::UrlCode); a cancelled
// call throws kippet::CancelledError.

#include "platform/PlatformError.h"
#include "platform/async/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace kippet {

using WharfenHTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct WharfenPromoHTTPRequest {
    QByteArray method = "GET";
    QUrl url;
    WharfenHTTPHeaders headers;
    std::optional<QByteArray> body;
    // How long the transfer may wait for data; none: the client's default of
    // 30 seconds.
    std::optional<std::chrono::milliseconds> timeout;
    // Most bytes of the answer's body that are read; the transfer stops as
    // soon as more arrive (PlatformError::urlDataLengthExceedsMaximum). None:
    // the client's limit for every answer.
    std::optional<qint64> maximumBodyBytes;
    // Whether the request may reach the service twice without harm (set by
    // WharfenPromoAPI::send from its retry-safe flag). Only such a request
    // goes out on a connection kept open from an earlier one.
    bool safeToRepeat = false;

    // The first header of that name (any case), or none.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct WharfenPromoHTTPResponse {
    // The final URL of the exchange (redirects are never followed, so it is
    // the URL that was asked for).
    QUrl url;
    // The HTTP status; none for an answer that is not HTTP.
    std::optional<int> statusCode;
    WharfenHTTPHeaders headers;

    bool isHTTP() const { return statusCode.has_value(); }
    // The first header of that name (any case), or none.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The media type of "Content-Type" in lower case, without parameters.
    QString mimeType() const;
};

struct WharfenPromoHTTPResult {
    QByteArray body;
    WharfenPromoHTTPResponse response;
};

// One attempt of an exchange; fails with a PlatformError of the url domain
// or CancelledError.
using WharfenPromoTransport =
    std::function<QCoro::Task<WharfenPromoHTTPResult>(WharfenPromoHTTPRequest, CancellationToken)>;

// The wait between attempts; fails with CancelledError when cancelled.
using WharfenRetryDelay = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;

} // namespace kippet
