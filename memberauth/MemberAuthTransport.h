#pragma once

// All HTTP traffic of member sign-in goes through one replaceable function,
// MemberAuthTransport, so the flows can run against a fake or a local test
// service. The application's transport (shared()) sends each request once,
// on a connection of its own (platform/async/HttpExchange.h), with no
// cache, cookies in memory only, redirects never followed (a 3xx answer is
// the final answer) and the request's time-out; it returns only a complete
// HTTP answer for exactly the requested URL. A connection that fails, also
// after the status line, fails the request. TLS errors are never ignored.

#include "memberauth/MemberAuthError.h"
#include "platform/PlatformError.h"
#include "platform/async/Cancellation.h"
#include "platform/json/JsonRecord.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kippet::memberauth {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct MemberAuthRequest {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    std::optional<QByteArray> body; // none: no body at all
    double timeoutSeconds = 30;

    void setHeader(const QByteArray &name, const QByteArray &value);
};

struct MemberAuthResponse {
    int statusCode = 0;
    QUrl url;            // the URL the answer is for
    HttpHeaders headers; // as received
    QByteArray body;
};

// The body of a failed sign-in answer; other members are ignored.
struct MemberAuthErrorBody {
    std::optional<QString> error;

    static auto jsonFields() { return std::make_tuple(json::field("error", &MemberAuthErrorBody::error)); }
};

// The largest answer body that is read; a longer one is refused.
inline constexpr qint64 maximumAnswerBytes = 1 << 20;

class MemberAuthTransport {
public:
    // Performs one request; fails with MemberAuthError, PlatformError (url
    // domain: no connection, time-out, TLS failure) or CancelledError.
    using Handler = std::function<QCoro::Task<MemberAuthResponse>(MemberAuthRequest, CancellationToken)>;

    explicit MemberAuthTransport(Handler handler) : m_handler(std::move(handler)) {}

    // Runs the handler; its result or failure comes back unchanged.
    QCoro::Task<MemberAuthResponse> send(MemberAuthRequest request, CancellationToken token = {}) const;

    // The application's transport: one cookie jar for the whole run.
    static MemberAuthTransport shared();
    // A transport with a cookie jar of its own and the given TLS
    // configuration (tests trust their local service this way).
    static MemberAuthTransport network(const QSslConfiguration &tls);

    // Reads an answer: 2xx decodes the record (invalidResponse when it
    // cannot); any other status is httpFailure with the body's "error"
    // member, else its trimmed UTF-8 text; no message (so the status text)
    // when the body is not UTF-8 or the message would be blank.
    template <class T>
    static T decodeResponse(const MemberAuthResponse &response)
    {
        if (response.statusCode >= 200 && response.statusCode <= 299) {
            try {
                return json::decode<T>(response.body);
            } catch (const json::DecodeError &) {
                throw MemberAuthError::invalidResponse();
            }
        }
        throw httpFailureOf(response);
    }

    static MemberAuthError httpFailureOf(const MemberAuthResponse &response);

private:
    Handler m_handler;
};

// The endpoint URL: the base's path and `path`, each without leading and
// trailing "/", joined with one "/" (and one in front); query and fragment
// dropped. None when the base is not a valid URL.
std::optional<QUrl> memberAuthEndpointURL(const QUrl &base, const QString &path);

// The text without its leading and trailing "/".
QString trimmedSlashes(QString text);

// The url-domain PlatformError of an exchange that ended without a complete
// HTTP answer (no connection, time-out, TLS failure, lost connection), with
// a sentence for the user.
PlatformError networkFailureOf(QNetworkReply::NetworkError error, const QString &errorString);

} // namespace kippet::memberauth
