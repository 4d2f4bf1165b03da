/*
 * Plays the server half of a sign-in, with three routes tied together by state kept in the object.
 * The configuration request records the state and challenge, the sign-in page issues a code, and
 * the exchange compares what it is sent with all three. The steps depend on that order: an
 * exchange with no page load before it finds no issued code and is refused. makeFollowingBrowser
 * supplies the other half, loading the page and handing its redirect to the waiting browser.
 */
#include "tests/memberauth/SignInService.h"

#include "memberauth/MemberAuthPKCE.h"
#include "platform/time/DateTime.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace kippet::memberauth::testing {

using testsupport::TestHttpsServer;
using Response = TestHttpsServer::Response;

SignInService::SignInService()
{
    // Both values are percent-encoded so that a reserved character such as & or = in them cannot
    // split the callback's query.
    callbackFor = [](const QString &state, const QString &code) {
        return "wharfen-kippet://auth?state=" + QUrl::toPercentEncoding(state) + "&code="
               + QUrl::toPercentEncoding(code);
    };
    // The route handlers capture this, so the object must stay at one address for as long as its
    // server can answer.
    server.route("GET", QStringLiteral("/v1/auth/kippet/clerk-config"), [this](const TestHttpsServer::Request &r) {
        lastState = r.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        lastChallenge = r.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
        if (r.query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256")
            || r.query.queryItemValue(QStringLiteral("native_client")) != QLatin1String("wharfen_kippet"))
            return Response::json(QJsonObject{{"error", "bad_request"}}, 400);
        // The state travels in the page's own URL as attempt, which is how the sign-in page can
        // return it. The URL is a bare path, so the client has to resolve it against the service
        // origin.
        return Response::json(QJsonObject{{"clerkEnabled", true},
                                          {"publishableKey", "pk_test"},
                                          {"signInUrl", "/sign-in?attempt=" + lastState}});
    });
    server.route("GET", QStringLiteral("/sign-in"), [this](const TestHttpsServer::Request &r) {
        issuedCode = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return Response::redirect(callbackFor(r.query.queryItemValue(QStringLiteral("attempt"), QUrl::FullyDecoded),
                                              issuedCode));
    });
    server.route("POST", QStringLiteral("/v1/auth/kippet/exchange"), [this](const TestHttpsServer::Request &r) {
        const QJsonObject body = r.jsonBody();
        const QString verifier = body.value(QStringLiteral("codeVerifier")).toString();
        // The size check refuses a body with extra fields. The isEmpty check matters after a
        // successful exchange: issuedCode is then empty, and a body without a code would otherwise
        // compare equal to it.
        const bool ok = body.size() == 3 && !issuedCode.isEmpty()
                        && body.value(QStringLiteral("code")).toString() == issuedCode
                        && body.value(QStringLiteral("state")).toString() == lastState
                        && codeChallenge(verifier) == lastChallenge
                        && r.header("content-type") == "application/json";
        if (!ok) {
            ++exchangesRefused;
            return Response::json(QJsonObject{{"error", "invalid_grant"}}, 400);
        }
        ++exchangesAccepted;
        issuedCode.clear(); // one-time
        return Response::json(payload(issuedToken));
    });
}

MemberAuthConfiguration SignInService::configuration() const
{
    return MemberAuthConfiguration::application(server.baseUrl());
}

MemberAuthTransport SignInService::transport() const
{
    return MemberAuthTransport::network(server.clientSslConfiguration());
}

QJsonObject SignInService::payload(const QString &token) const
{
    return QJsonObject{{"token", token},
                       {"studioName", "Penwick Studio"},
                       {"baseUrl", sessionBaseURL.isEmpty() ? server.baseUrl().toString() : sessionBaseURL},
                       {"workspaceId", workspaceID},
                       {"memberId", memberID},
                       {"role", "owner"},
                       {"scopes", QJsonArray{"promos:read", "promos:write"}},
                       {"expiresAt", datetime::formatInternetDateTime(expiresAt, true)}};
}

FollowingBrowser makeFollowingBrowser(const TestHttpsServer &server)
{
    auto manager = std::make_shared<QNetworkAccessManager>();
    // The opener lives inside the browser, so a shared pointer back to the browser would be a
    // cycle that is never freed. The weak holder also lets the opener be built first and learn the
    // browser's address afterwards.
    auto holder = std::make_shared<QPointer<SystemMemberAuthBrowser>>();
    auto opened = std::make_shared<QList<QUrl>>();
    auto follow = std::make_shared<bool>(true);
    auto before = std::make_shared<QList<QUrl>>();
    const QSslConfiguration tls = server.clientSslConfiguration();
    auto opener = [manager, holder, opened, follow, before, tls](const QUrl &url) {
        opened->append(url);
        for (const QUrl &other : std::as_const(*before)) {
            // A zero timer delivers the URL from the event loop, after the opener has returned.
            QTimer::singleShot(0, *holder, [holder, other] {
                if (*holder)
                    (*holder)->handleURL(other);
            });
        }
        if (!*follow)
            return true;
        QNetworkRequest request(url);
        // The redirect leads to a custom scheme that the network manager cannot load, so it must
        // not be followed; its Location header is read instead.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setSslConfiguration(tls);
        QNetworkReply *reply = manager->get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, holder] {
            reply->deleteLater();
            const QByteArray location = reply->rawHeader("Location");
            if (!location.isEmpty() && *holder)
                (*holder)->handleURL(QUrl::fromEncoded(location));
        });
        return true;
    };
    auto browser = std::make_shared<SystemMemberAuthBrowser>(opener);
    *holder = browser.get();
    return {browser, opened, follow, before};
}

} // namespace kippet::memberauth::testing
