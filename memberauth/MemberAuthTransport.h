#pragma once

// All HTTP traffic of member sign-in goes through one replaceable function,
// MemberAuthTransport, so the flows can run against a fake or a local test
// service. The application's transport (shared()) sends over one
// QNetworkAccessManager with no cache, cookies in memory only, redirects
// never followed (a 3xx answer is the final answer) and the request's
// time-out; it returns only an HTTP answer for exactly the requested URL.
// TLS errors are never ignored.

#include "memberauth/MemberAuthError.h"
#include "platform/PlatformError.h"
#include "platform/async/Cancellation.h"
#include "platform/json/JsonRecord.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkReply;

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

    // The application's transport: one network manager for the whole run,
    // made on first use (main thread) and owned by the application object.
    static MemberAuthTransport shared();
    // A transport over its own network manager with the given TLS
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

// The url-domain PlatformError of a reply that ended without an HTTP answer
// (no connection, time-out, TLS failure), with a sentence for the user.
PlatformError networkFailureOf(const QNetworkReply &reply);

} // namespace kippet::memberauth
