/*
 * Turns a promo call and a member session into an HTTP request, sends it with a bounded number of
 * retries, and returns the body of a 2xx answer or throws. requestBody checks the bodies, the
 * session and the address before anything goes out, then hands the request to send, which loops
 * over attempt. An attempt goes to the injected transport or to networkAttempt, which translates
 * exchange failures into PlatformError codes. Those codes decide in send whether a failure is
 * tried again, so the mapping and the retry test have to change together.
 */
#include "api/WharfenPromoAPI.h"

#include "platform/Uuid.h"
#include "platform/async/HttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <exception>
#include <limits>

namespace kippet {

namespace {

// Put in front of the path of each call; promoURL runs these parts through the same check and
// encoding as the caller's own.
const QStringList promoRoot = {QStringLiteral("v1"), QStringLiteral("member"), QStringLiteral("promos")};

// Checked before encoding, because percent-encoding leaves "." and ".." as they are and they would
// still act as steps within the path.
bool isValidPathComponent(const QString &component)
{
    return !component.isEmpty() && !component.contains(QLatin1Char('/')) && component != QLatin1String(".")
           && component != QLatin1String("..");
}

// A bearer token goes into a header as it is stored; one that holds a line
// break or another control character would change the request itself.
bool isSendableToken(const QString &token)
{
    // Looks at UTF-16 units, so characters above 0x7f pass; only 0x00 to 0x1f and 0x7f are
    // refused.
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// Other statuses are final, 500 and 429 included, even when the answer carries a "Retry-After".
bool isRetryableStatus(int status)
{
    return status == 408 || status == 502 || status == 503 || status == 504;
}

// An exception_ptr can only be inspected by rethrowing it, and it must not be null. Whatever is
// not a PlatformError with one of the three codes counts as final.
bool isRetryableConnectionFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PlatformError &error) {
        return error.is(PlatformError::urlDomain, PlatformError::urlTimedOut)
               || error.is(PlatformError::urlDomain, PlatformError::urlConnectionLost)
               || error.is(PlatformError::urlDomain, PlatformError::urlCannotConnect);
    } catch (...) {
        return false;
    }
}

// The description is used only for codes without a sentence of their own, urlUnknown among them.
QString networkErrorText(int code, const QString &description)
{
    switch (code) {
    case PlatformError::urlTimedOut:
        return QStringLiteral("The request timed out.");
    case PlatformError::urlConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case PlatformError::urlCannotConnect:
        return QStringLiteral("Could not connect to the server.");
    case PlatformError::urlCannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case PlatformError::urlNotConnected:
        return QStringLiteral("The Internet connection appears to be offline.");
    case PlatformError::urlSecureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    case PlatformError::urlBadServerResponse:
        return QStringLiteral("The server sent an answer that could not be read.");
    default:
        return QStringLiteral("The request failed: %1").arg(description);
    }
}

// The code chosen here also settles the retry: timed out, connection lost and cannot connect are
// the three that isRetryableConnectionFailure accepts. Moving a Qt error into or out of those
// groups changes how often a request is sent.
PlatformError networkError(QNetworkReply::NetworkError error, const QString &description)
{
    int code = PlatformError::urlUnknown;
    switch (error) {
    case QNetworkReply::OperationCanceledError: // only the transfer time-out aborts a reply on its own
    case QNetworkReply::TimeoutError:
        code = PlatformError::urlTimedOut;
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        code = PlatformError::urlConnectionLost;
        break;
    case QNetworkReply::ConnectionRefusedError:
        code = PlatformError::urlCannotConnect;
        break;
    case QNetworkReply::HostNotFoundError:
        code = PlatformError::urlCannotFindHost;
        break;
    case QNetworkReply::NetworkSessionFailedError:
        code = PlatformError::urlNotConnected;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        code = PlatformError::urlSecureConnectionFailed;
        break;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        code = PlatformError::urlBadServerResponse;
        break;
    default:
        break;
    }
    // The window shows this text; the socket's own wording ("The TLS/SSL
    // connection has been closed") means nothing to the person reading it.
    return PlatformError(PlatformError::urlDomain, code, networkErrorText(code, description));
}

// A missing key yields an undefined value, which is not a string, so absent and wrongly typed
// members both fail.
bool isUuidMember(const QJsonObject &body, const char *key)
{
    const QJsonValue value = body.value(QLatin1String(key));
    return value.isString() && uuid::isUuidText(value.toString());
}

// A missing key fails like any other value that is not an array. An empty array passes unless
// nonEmpty is set, since the loop then has nothing to reject.
bool isTextList(const QJsonObject &body, const char *key, bool nonEmpty)
{
    const QJsonValue value = body.value(QLatin1String(key));
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (nonEmpty && array.isEmpty())
        return false;
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return false;
    }
    return true;
}

// "Retry-After" as seconds: the whole text is a decimal number.
std::optional<double> retryAfterSeconds(const QString &text)
{
    // Anchored with \A and \z so that even a trailing line break fails the match. "2", ".5" and
    // "2e0" match; "2 s" does not and goes on to the word and date forms.
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    if (number.match(text).hasMatch())
        return text.toDouble();
    // The words for not-a-number and infinity count as numbers too. retryAfterDelay then treats
    // NaN and minus infinity as no wait, and plus infinity as longer than the limit.
    const QString lower = text.toLower();
    if (lower == QLatin1String("nan") || lower == QLatin1String("+nan") || lower == QLatin1String("-nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (lower == QLatin1String("inf") || lower == QLatin1String("+inf") || lower == QLatin1String("infinity")
        || lower == QLatin1String("+infinity"))
        return std::numeric_limits<double>::infinity();
    if (lower == QLatin1String("-inf") || lower == QLatin1String("-infinity"))
        return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

// "Retry-After" as an HTTP date: "EEE, dd MMM yyyy HH:mm:ss zzz".
std::optional<QDateTime> retryAfterDate(const QString &text)
{
    // Splits from the right: "Wed, 21 Oct 2015 07:28:00 GMT" gives the zone "GMT" first, then the
    // time "07:28:00", and leaves "Wed, 21 Oct 2015" as the date.
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
    // Covers both no space at all (-1) and a space in front of everything (0).
    if (space <= 0)
        return std::nullopt;
    const QString zone = text.mid(space + 1);
    static const QMap<QString, int> zoneHours = {
        {QStringLiteral("GMT"), 0},  {QStringLiteral("UTC"), 0},  {QStringLiteral("UT"), 0},
        {QStringLiteral("EST"), -5}, {QStringLiteral("EDT"), -4}, {QStringLiteral("CST"), -6},
        {QStringLiteral("CDT"), -5}, {QStringLiteral("MST"), -7}, {QStringLiteral("MDT"), -6},
        {QStringLiteral("PST"), -8}, {QStringLiteral("PDT"), -7},
    };
    // The lookup is case-sensitive and knows only the names listed; another zone makes the whole
    // date unreadable rather than being taken as GMT.
    const auto offset = zoneHours.constFind(zone);
    if (offset == zoneHours.constEnd())
        return std::nullopt;
    // Date and time are read apart and joined in the named zone: read as a
    // local time first, a time in a daylight-saving gap here would be lost.
    const QString dateTime = text.left(space);
    const qsizetype timeStart = dateTime.lastIndexOf(QLatin1Char(' '));
    if (timeStart <= 0)
        return std::nullopt;
    const QDate date = QDate::fromString(dateTime.left(timeStart), QStringLiteral("ddd, dd MMM yyyy"));
    const QTime time = QTime::fromString(dateTime.mid(timeStart + 1), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The zone is a fixed offset in seconds: EST is -5 x 3600 = -18000, so 12:00:00 EST is
    // 17:00:00 UTC.
    return QDateTime(date, time, QTimeZone(*offset * 3600));
}

} // namespace

// QMap iterates in ascending key order, so the same query gives the same item order however it was
// filled: b=2 inserted before a=1 still comes out as a, then b.
QList<std::pair<QString, QString>> promoQueryItems(const WharfenPromoQuery &query)
{
    QList<std::pair<QString, QString>> items;
    items.reserve(query.size());
    for (auto it = query.constBegin(); it != query.constEnd(); ++it)
        items.append({it.key(), it.value()});
    return items;
}

WharfenPromoAPI::WharfenPromoAPI(WharfenRetryDelay retryDelay, WharfenPromoTransport transport, QObject *parent)
    : QObject(parent), m_retryDelay(std::move(retryDelay)), m_transport(std::move(transport)),
      m_clock(Clock::system())
{
    // An empty function can be passed explicitly despite the default argument, and send calls
    // m_retryDelay without testing it.
    if (!m_retryDelay)
        m_retryDelay = defaultRetryDelay;
}

WharfenPromoAPI::~WharfenPromoAPI() = default;

void WharfenPromoAPI::setSslConfiguration(const QSslConfiguration &configuration)
{
    // Copied into each exchange as it is built, so a change reaches the next attempt, including a
    // retry of a call already running.
    m_sslConfiguration = configuration;
}

void WharfenPromoAPI::setClock(std::shared_ptr<Clock> clock)
{
    // A null clock is ignored, which keeps m_clock non-null; clock(), requestBody and send
    // dereference it unchecked.
    if (clock)
        m_clock = std::move(clock);
}

std::optional<QUrl> WharfenPromoAPI::promoURL(const QUrl &baseURL, const QStringList &path,
                                              const WharfenPromoQuery &query)
{
    if (!baseURL.isValid())
        return std::nullopt;
    QByteArray encodedPath = baseURL.path(QUrl::FullyEncoded).toUtf8();
    // Each component brings its own leading slash, so a slash left on the base would double up. A
    // base path of "/" becomes empty.
    while (encodedPath.endsWith('/'))
        encodedPath.chop(1);
    for (const QString &component : promoRoot + path) {
        if (!isValidPathComponent(component))
            return std::nullopt;
        encodedPath += '/';
        encodedPath += QUrl::toPercentEncoding(component);
    }

    QUrl url = baseURL;
    // The path is already percent-encoded. StrictMode reads it as such, where DecodedMode would
    // turn each "%" into "%25".
    url.setPath(QString::fromLatin1(encodedPath), QUrl::StrictMode);
    if (query.isEmpty()) {
        // A null string removes the query altogether, so no bare "?" remains and none of the base
        // URL's query is kept.
        url.setQuery(QString());
    } else {
        // Every name and value fully encoded: a "+" must reach the service as
        // "%2B", never as a space.
        QByteArray encodedQuery;
        for (const auto &[name, value] : promoQueryItems(query)) {
            // After the first pair the text is never empty, as "=" is appended even for an empty
            // name, so this puts "&" exactly between pairs.
            if (!encodedQuery.isEmpty())
                encodedQuery += '&';
            encodedQuery += QUrl::toPercentEncoding(name);
            encodedQuery += '=';
            encodedQuery += QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    }
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The parameters are taken by value because the coroutine still reads the session after it has
// been suspended; references could dangle by then. Failures found before sending carry status 0,
// or 401 when the user has to sign in.
QCoro::Task<QByteArray> WharfenPromoAPI::requestBody(WharfenPromoCall call, memberauth::WharfenMemberSession session,
                                                     CancellationToken token)
{
    if (call.jsonBody && call.rawBody)
        throw WharfenPromoAPIError(0, WharfenPromoAPIError::bothBodiesMessage);
    if (call.rawBody) {
        QJsonParseError parseError{};
        // The size is tested first, so a body over the limit is never parsed; exactly 128000 bytes
        // still passes. Parsing is only a check, and the original bytes are what gets sent.
        const bool readable = call.rawBody->size() <= rawBodyLimit
                              && QJsonDocument::fromJson(*call.rawBody, &parseError).isObject()
                              && parseError.error == QJsonParseError::NoError;
        if (!readable)
            throw WharfenPromoAPIError(0, WharfenPromoAPIError::unreadableSavedBodyMessage);
    }
    // A session without an expiry time does not expire here. One that expires exactly now already
    // counts as expired.
    const bool expired = session.expiresAt && !(*session.expiresAt > m_clock->now());
    if (!session.isValid() || expired || !isSendableToken(session.accessToken))
        throw WharfenPromoAPIError(401, WharfenPromoAPIError::signInAgainMessage);

    const std::optional<QUrl> url = promoURL(session.baseURL, call.path, call.query);
    if (!url)
        throw WharfenPromoAPIError(0, WharfenPromoAPIError::invalidAddressMessage);

    WharfenPromoHTTPRequest request;
    request.method = call.method.toUtf8();
    request.url = *url;
    request.timeout = defaultRequestTimeout;
    // Zero, a negative number or NaN fails the comparison and keeps the default; 1.5 becomes 1500
    // ms.
    if (call.timeout && *call.timeout > 0)
        request.timeout = std::chrono::milliseconds(std::llround(*call.timeout * 1000.0));
    request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + session.accessToken.toUtf8()});
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // At most one of the bodies is set by now, so the order of the branches does not matter. With
    // neither, request.body stays unset and no Content-Type is added.
    if (call.jsonBody)
        request.body = QJsonDocument(*call.jsonBody).toJson(QJsonDocument::Compact);
    else if (call.rawBody)
        request.body = *call.rawBody;
    if (request.body)
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});

    // Only the JSON body is passed on. A call with a raw body is therefore never repeated unless
    // its method is GET.
    const bool retrySafe = isRetrySafe(call.method, call.path, call.jsonBody);
    const WharfenPromoHTTPResult result = co_await send(std::move(request), retrySafe, std::move(token));

    const WharfenPromoHTTPResponse &response = result.response;
    // networkAttempt copies the request's URL into the response, so a differing host can only come
    // from an injected transport.
    if (!response.isHTTP() || response.url.host() != session.baseURL.host()
        || response.url.scheme() != QLatin1String("https"))
        throw WharfenPromoAPIError(0, WharfenPromoAPIError::invalidResponseMessage);
    const int status = *response.statusCode;
    // Statuses outside 200 to 299 become errors, redirects included.
    if (status >= 200 && status <= 299)
        co_return result.body;
    throw WharfenPromoAPIError::fromFailureAnswer(status, result.body);
}

// Each round leaves either a result or a failure. attemptNumber counts the retries already made,
// so with maximumRetries at 2 a retry-safe request goes out at most three times. A retryable
// status on the last attempt is returned as an answer, not thrown. The client must outlive the
// task, since its members are read after each wait.
QCoro::Task<WharfenPromoHTTPResult> WharfenPromoAPI::send(WharfenPromoHTTPRequest request, bool retrySafe,
                                                          CancellationToken token)
{
    token.throwIfCancelled();
    request.safeToRepeat = retrySafe;
    int attemptNumber = 0;
    for (;;) {
        // The exception is kept and handled after the block because co_await is not allowed inside
        // a catch handler, and the retry has to wait.
        std::exception_ptr failure;
        std::optional<WharfenPromoHTTPResult> result;
        try {
            // The request is passed as a copy, not moved, so that the next round still has it
            // whole.
            result = co_await attempt(request, token);
        } catch (...) {
            failure = std::current_exception();
        }

        if (result) {
            const std::optional<int> status = result->response.statusCode;
            if (!retrySafe || attemptNumber >= maximumRetries || !status || !isRetryableStatus(*status))
                co_return std::move(*result);
            const std::optional<std::chrono::milliseconds> wait =
                retryAfterDelay(attemptNumber + 1, result->response, m_clock->now());
            // The service asks for a longer wait than allowed, so the caller gets this answer at
            // once instead of an early retry.
            if (!wait)
                co_return std::move(*result);
            // The answer is dropped before the wait, so its body is not held in memory meanwhile.
            result.reset();
            try {
                co_await m_retryDelay(*wait, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                // An injected delay may return normally although the token was cancelled; this
                // check stops the next attempt in that case too.
                token.throwIfCancelled();
                ++attemptNumber;
                continue;
            }
            // A failed wait counts as a failed attempt of the same number.
        }

        // The failure is set whenever this line is reached: either the attempt threw or the wait
        // after a retryable status did.
        if (!retrySafe || attemptNumber >= maximumRetries || !isRetryableConnectionFailure(failure))
            std::rethrow_exception(failure);
        // Waits 250 ms before the first retry and 500 ms before the second. This wait is outside
        // any try block, so an exception from it ends the call.
        co_await m_retryDelay(retryStep * (attemptNumber + 1), token);
        token.throwIfCancelled();
        ++attemptNumber;
    }
}

// Methods are compared case-sensitively, and those other than GET, DELETE and POST are never
// repeated. The path size is tested before a component is read, which keeps the indexing in range.
// The first component is not looked at.
bool WharfenPromoAPI::isRetrySafe(const QString &method, const QStringList &path,
                                  const std::optional<QJsonObject> &jsonBody)
{
    if (method == QLatin1String("GET"))
        return true;
    if (!jsonBody)
        return false;
    const QJsonObject &body = *jsonBody;
    if (method == QLatin1String("DELETE")) {
        const bool pathFits = (path.size() == 3 && path[1] == QLatin1String("offers"))
                              || (path.size() == 2 && path[1] == QLatin1String("codes"));
        // An empty list of code ids is accepted for a deletion, but the member itself must be
        // present.
        return pathFits && isUuidMember(body, "deviceId") && isUuidMember(body, "requestId")
               && isTextList(body, "codeIds", false) && body.value(QLatin1String("expectedRevision")).isString();
    }
    if (method == QLatin1String("POST")) {
        if (!isUuidMember(body, "deviceId"))
            return false;
        // Here the code ids must not be empty, and no request id is asked for; the two-component
        // form below needs the request id instead.
        if (path.size() == 4 && path[1] == QLatin1String("handoffs")
            && (path[3] == QLatin1String("complete") || path[3] == QLatin1String("release")))
            return isTextList(body, "codeIds", true);
        if (path.size() == 2 && path[1] == QLatin1String("handoffs"))
            return isUuidMember(body, "requestId");
        return false;
    }
    return false;
}

// For attempt 1, "2" gives 2000 ms and "0" is raised to 250 ms; for attempt 2 the floor is 500 ms.
// "5" is still accepted, "6" gives none. A header that is neither number nor date acts like a
// missing one.
std::optional<std::chrono::milliseconds> WharfenPromoAPI::retryAfterDelay(int nextAttempt,
                                                                          const WharfenPromoHTTPResponse &response,
                                                                          const QDateTime &now)
{
    double waitSeconds = 0;
    if (const std::optional<QByteArray> header = response.header("Retry-After")) {
        const QString text = QString::fromLatin1(*header);
        const double longest = std::chrono::duration<double>(longestRetryAfter).count();
        if (const std::optional<double> seconds = retryAfterSeconds(text)) {
            // NaN needs its own test: it compares false with everything and would otherwise reach
            // the rounding below.
            if (std::isnan(*seconds) || *seconds < 0)
                waitSeconds = 0;
            else if (*seconds > longest)
                return std::nullopt;
            else
                waitSeconds = *seconds;
        } else if (const std::optional<QDateTime> date = retryAfterDate(text)) {
            // Negative for a date already past, which the maximum below turns into no extra wait.
            const double ahead = double(now.msecsTo(*date)) / 1000.0;
            if (ahead > longest)
                return std::nullopt;
            waitSeconds = std::max(ahead, 0.0);
        }
    }
    // The value lies between 0 and 5 seconds here, so the rounding cannot overflow.
    const std::chrono::milliseconds wait(std::llround(waitSeconds * 1000.0));
    return std::max(wait, retryStep * nextAttempt);
}

QCoro::Task<void> WharfenPromoAPI::defaultRetryDelay(std::chrono::milliseconds duration, CancellationToken token)
{
    co_await cancellableSleep(duration, std::move(token));
}

QCoro::Task<WharfenPromoHTTPResult> WharfenPromoAPI::attempt(WharfenPromoHTTPRequest request, CancellationToken token)
{
    // With a transport set, no HttpSession is made and hasUsedNetwork stays false.
    if (m_transport)
        co_return co_await m_transport(std::move(request), std::move(token));
    co_return co_await networkAttempt(std::move(request), std::move(token));
}

QCoro::Task<WharfenPromoHTTPResult> WharfenPromoAPI::networkAttempt(WharfenPromoHTTPRequest request,
                                                                    CancellationToken token)
{
    HttpExchangeRequest exchange;
    exchange.method = request.method;
    exchange.url = request.url;
    exchange.headers = request.headers;
    exchange.body = request.body;
    // requestBody always sets a time-out, so the shorter fallback applies to requests handed to
    // send without one.
    exchange.transferTimeout = request.timeout.value_or(networkRequestTimeout);
    exchange.tls = m_sslConfiguration;
    exchange.maximumBodyBytes = request.maximumBodyBytes.value_or(maximumResponseBytes);
    exchange.safeToRepeat = request.safeToRepeat;
    // Set before the exchange starts, so it is true even when that exchange fails.
    m_usedNetwork = true;
    if (!m_network)
        m_network = new HttpSession(this);

    HttpExchangeAnswer answer;
    try {
        answer = co_await m_network->exchange(std::move(exchange), std::move(token));
    } catch (const HttpExchangeError &error) {
        // The connection failed before the whole answer arrived, even when
        // its status line had: an HTTP error status only comes as an answer.
        throw networkError(error.error(), error.description());
    } catch (const HttpAnswerTooLarge &) {
        // This code is not among the retryable ones, so an oversized answer is not fetched again.
        throw PlatformError(PlatformError::urlDomain, PlatformError::urlDataLengthExceedsMaximum,
                            QStringLiteral("The answer from Wharfen was too large."));
    }

    WharfenPromoHTTPResult result;
    result.body = std::move(answer.body);
    result.response.url = request.url;
    result.response.statusCode = answer.statusCode;
    result.response.headers = std::move(answer.headers);
    co_return result;
}

} // namespace kippet

#include "moc_WharfenPromoAPI.cpp"
