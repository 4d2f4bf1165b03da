#pragma once

// One HTTP/1.1 exchange over a connection of its own, sent exactly once.
//
// QNetworkAccessManager sends a request again by itself when its connection
// closes before the first byte of the answer (POST and PUT included), and
// offers no switch to stop it. A request that the service may already have
// applied must not reach it twice, and a retry policy must see every failed
// attempt; so requests of the service clients go through this exchange
// instead: a fresh (TLS) connection, the request written once with
// "Connection: close", the answer read to its end, the connection closed.
// A connection that fails, at any point, fails the exchange; an answer that
// is cut off is never handed back as complete.
//
// Redirects are not followed (a 3xx answer is the answer); no cache; cookies
// only through the jar that the caller hands in. TLS errors are never
// ignored.

#include "platform/async/Cancellation.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

class QNetworkCookieJar;

namespace kippet {

struct HttpExchangeRequest {
    QByteArray method = "GET";
    QUrl url; // http or https
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body; // none: no body at all
    // How long the exchange may go without any progress (connecting, sending
    // or receiving) before it fails as timed out.
    std::chrono::milliseconds transferTimeout{30000};
    // The TLS configuration; none: the application's default.
    std::optional<QSslConfiguration> tls;
    // The largest answer body that is read; a longer one fails the exchange
    // with HttpAnswerTooLarge.
    qint64 maximumBodyBytes = 1 << 20;
    // Cookies are sent from and stored into this jar, when one is given.
    QPointer<QNetworkCookieJar> cookies;
};

struct HttpExchangeAnswer {
    int statusCode = 0;
    QList<std::pair<QByteArray, QByteArray>> headers; // as received
    QByteArray body;
};

// The exchange ended without a complete answer: no connection, a connection
// that closed or failed, a time-out, a TLS failure or an answer that is not
// HTTP. `error` names the failure in the terms of QNetworkReply.
class HttpExchangeError : public std::exception {
public:
    HttpExchangeError(QNetworkReply::NetworkError error, QString description);
    QNetworkReply::NetworkError error() const { return m_error; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QNetworkReply::NetworkError m_error;
    QString m_description;
    QByteArray m_what;
};

// The answer body went past HttpExchangeRequest::maximumBodyBytes.
class HttpAnswerTooLarge : public std::exception {
public:
    const char *what() const noexcept override { return "answer too large"; }
};

// Performs the exchange; fails with HttpExchangeError, HttpAnswerTooLarge or
// CancelledError (the connection is closed at once on cancellation).
QCoro::Task<HttpExchangeAnswer> exchangeOnce(HttpExchangeRequest request, CancellationToken token = {});

} // namespace kippet
