#pragma once

// The client of the member promo API.
//
// Every call names its record type, method, path below "v1", "member",
// "promos", query, body and time-out, and passes the current member session:
//
//   auto answer = co_await api->request<WharfenPolicyResponse>(
//       {.method = "PUT", .path = {"policy"}, .jsonBody = body}, session, token);
//
// The client holds no member session. Each attempt is one exchange, sent
// exactly once, through the client's one HttpSession, which keeps connections
// open for the requests that follow; a request that is not retry-safe always
// goes out on a fresh connection (platform/async/HttpExchange.h: no cache, no
// cookies, redirects never followed; a transfer gives up after the request's
// own time-out without progress: 60 seconds or the caller's, and 30 seconds
// for a request that names none). A request is sent again only by the retry
// policy, when it is safe to repeat and the failure is one a second try can
// cure.
// Answers become the record or a WharfenPromoAPIError; network errors
// (PlatformError, url domain) and CancelledError reach the caller unchanged.

#include "api/WharfenPromoAPIError.h"
#include "api/WharfenPromoTransport.h"
#include "memberauth/MemberAuthRecords.h"
#include "platform/Clock.h"
#include "platform/async/Cancellation.h"
#include "platform/json/JsonReader.h"
#include "platform/json/JsonRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace kippet {

class HttpSession;

// Query parameters of a promo request; items go out in the map's order.
using WharfenPromoQuery = QMap<QString, QString>;

// One item per entry, name = key and value = value, in the map's order.
QList<std::pair<QString, QString>> promoQueryItems(const WharfenPromoQuery &query);

// What one promo API call sends. At most one of the two bodies.
struct WharfenPromoCall {
    QString method = QStringLiteral("GET");
    // Components below "v1", "member", "promos"; each becomes one path segment.
    QStringList path;
    WharfenPromoQuery query;
    std::optional<QJsonObject> jsonBody;
    // A JSON object already serialised (a saved request), sent byte for byte.
    std::optional<QByteArray> rawBody;
    // Seconds; replaces the default of 60.
    std::optional<double> timeout;
};

class WharfenPromoAPI : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultRequestTimeout{60000};
    static constexpr std::chrono::milliseconds networkRequestTimeout{30000};
    static constexpr qsizetype rawBodyLimit = 128000;
    static constexpr int maximumRetries = 2;
    // No answer of the service is read past this many bytes.
    static constexpr qint64 maximumResponseBytes = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds retryStep{250};
    static constexpr std::chrono::milliseconds longestRetryAfter{5000};

    // retryDelay: the wait between attempts. transport: when set, every
    // attempt goes through it instead of the network.
    explicit WharfenPromoAPI(WharfenRetryDelay retryDelay = defaultRetryDelay, WharfenPromoTransport transport = {},
                             QObject *parent = nullptr);
    ~WharfenPromoAPI() override;

    // TLS settings of every request (tests pass one that trusts the local
    // test service); the system default when none is set. TLS errors are
    // never ignored.
    void setSslConfiguration(const QSslConfiguration &configuration);
    // Where session expiry and "Retry-After" dates read the time.
    void setClock(std::shared_ptr<Clock> clock);
    const Clock &clock() const { return *m_clock; }

    // The promo request routine: sends the call and decodes a 2xx answer into
    // T. Fails with WharfenPromoAPIError, a network error or CancelledError.
    template <json::Record T>
    QCoro::Task<T> request(WharfenPromoCall call, memberauth::WharfenMemberSession session, CancellationToken token = {});

    // The same routine up to the decoding: the body of a 2xx answer.
    QCoro::Task<QByteArray> requestBody(WharfenPromoCall call, memberauth::WharfenMemberSession session,
                                        CancellationToken token = {});

    // Sends with the retry policy; the body and response of the last attempt
    // (the caller checks the response), or the last error.
    QCoro::Task<WharfenPromoHTTPResult> send(WharfenPromoHTTPRequest request, bool retrySafe,
                                             CancellationToken token = {});

    // Downloads one app icon and checks it (api/icons/IconDownload.cpp).
    QCoro::Task<QByteArray> fetchIcon(QUrl url, memberauth::WharfenMemberSession session, CancellationToken token = {});

    // Whether the request may be sent again: every GET, and the deletions,
    // completions, releases and reservations whose bodies carry this
    // device's id and a request id (or code ids).
    static bool isRetrySafe(const QString &method, const QStringList &path, const std::optional<QJsonObject> &jsonBody);

    // The wait before attempt nextAttempt (1 or 2) after a retryable status:
    // the answer's "Retry-After" (seconds or an HTTP date), at least
    // nextAttempt x 0.25 s; none when it asks for more than 5 seconds.
    static std::optional<std::chrono::milliseconds> retryAfterDelay(int nextAttempt,
                                                                    const WharfenPromoHTTPResponse &response,
                                                                    const QDateTime &now);

    // Sleeps on the monotonic clock; CancelledError when cancelled.
    static QCoro::Task<void> defaultRetryDelay(std::chrono::milliseconds duration, CancellationToken token);

    // The request URL: the base URL's path, "v1", "member", "promos" and the
    // components, each percent-encoded as one segment, and the query with
    // every name and value fully percent-encoded. None when a component is
    // empty, holds "/", or is "." or "..", or the URL cannot be formed.
    static std::optional<QUrl> promoURL(const QUrl &baseURL, const QStringList &path, const WharfenPromoQuery &query);

    // True once an attempt has gone out over the network.
    bool hasUsedNetwork() const { return m_usedNetwork; }

private:
    QCoro::Task<WharfenPromoHTTPResult> attempt(WharfenPromoHTTPRequest request, CancellationToken token);
    QCoro::Task<WharfenPromoHTTPResult> networkAttempt(WharfenPromoHTTPRequest request, CancellationToken token);

    WharfenRetryDelay m_retryDelay;
    WharfenPromoTransport m_transport;
    // Made by the first attempt that goes over the network.
    HttpSession *m_network = nullptr;
    bool m_usedNetwork = false;
    std::optional<QSslConfiguration> m_sslConfiguration;
    std::shared_ptr<Clock> m_clock;
};

template <json::Record T>
QCoro::Task<T> WharfenPromoAPI::request(WharfenPromoCall call, memberauth::WharfenMemberSession session, CancellationToken token)
{
    const QByteArray body = co_await requestBody(std::move(call), std::move(session), std::move(token));
    std::optional<T> decoded;
    try {
        decoded = json::read<T>(body);
    } catch (const json::DecodeError &) {
        throw WharfenPromoAPIError(0, WharfenPromoAPIError::unreadableResponseMessage);
    }
    co_return std::move(*decoded);
}

} // namespace kippet
