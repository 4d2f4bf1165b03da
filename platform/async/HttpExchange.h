#pragma once

// HTTP/1.1 exchanges, each sent exactly once: over a connection of its own
// (exchangeOnce), or through an HttpSession that keeps connections open.
//
// QNetworkAccessManager sends a request again by itself when its connection
// closes before the first byte of the answer (POST and PUT included), and
// offers no switch to stop it. A request that the service may already have
// applied must not reach it twice, and a retry policy must see every failed
// attempt; so requests of the service clients go through this exchange
// instead: a (TLS) connection, the request written once, the answer read to
// its end. exchangeOnce sends "Connection: close" on a fresh connection and
// closes it; an HttpSession keeps the connection for the next request when
// the answer allows it. A connection that fails, at any point, fails the
// exchange (a kept one included: nothing is written again); an answer that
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
class QSslSocket;
class QTimer;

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
    // Whether the request may reach the service twice without harm. Only
    // such a request goes out on a connection kept from an earlier exchange,
    // which the service may close at any moment; any other takes a fresh one.
    bool safeToRepeat = false;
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

// Certificates trusted, besides the system's, only on connections to one
// origin (https, host and port) of a request that names no TLS configuration
// of its own: the local service of the try-it mode. Replaces what was set
// for that origin; an empty list removes it.
void trustOnlyForOrigin(const QString &host, int port, const QList<QSslCertificate> &certificates);

// Performs the exchange; fails with HttpExchangeError, HttpAnswerTooLarge or
// CancelledError (the connection is closed at once on cancellation).
QCoro::Task<HttpExchangeAnswer> exchangeOnce(HttpExchangeRequest request, CancellationToken token = {});

// Exchanges that share kept-open connections: a connection serves requests
// to its own origin (scheme, host, port and TLS configuration), one at a
// time. A connection is kept after an
// HTTP/1.1 answer that ends by its own length and does not ask to close;
// while idle it is closed when the service sends anything or closes it, and
// after idleLimit (or the service's "Keep-Alive: timeout", when shorter).
// A kept connection is checked before it is used; a request that is not
// safeToRepeat never goes on one (it opens a connection of its own, which
// may then be kept). Lives on the thread that uses it.
class HttpSession : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds idleLimit{30000};
    static constexpr int maximumIdleConnections = 6;

    explicit HttpSession(QObject *parent = nullptr);
    ~HttpSession() override;

    // Like exchangeOnce, on a kept connection when one to the origin is idle.
    QCoro::Task<HttpExchangeAnswer> exchange(HttpExchangeRequest request, CancellationToken token = {});

    // How many connections the session has opened so far, and how many are
    // idle now.
    int connectionsOpened() const { return m_opened; }
    int idleConnections() const { return int(m_idle.size()); }

private:
    struct Idle {
        QSslSocket *socket = nullptr;
        QString scheme;
        QString host;
        int port = -1;
        std::optional<QSslConfiguration> tls;
        qint64 expiresAt = 0; // on the monotonic clock, in milliseconds
    };
    QSslSocket *takeIdle(const HttpExchangeRequest &request);
    void keep(QSslSocket *socket, const HttpExchangeRequest &request, std::chrono::milliseconds limit);
    void drop(QSslSocket *socket);
    void closeExpired();

    QList<Idle> m_idle;
    QTimer *m_sweep = nullptr;
    int m_opened = 0;
};

} // namespace kippet
