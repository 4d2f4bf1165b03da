#pragma once

// The service's side of member sign-in for tests, on the local HTTPS test
// service: the sign-in configuration, a sign-in page that sends the browser
// on to the callback, the code exchange (which checks state, code and the
// PKCE verifier against the challenge it was given) and the refresh.
// A browser that follows the sign-in page to its callback completes the loop.

#include "memberauth/MemberAuthBrowser.h"
#include "memberauth/MemberAuthClient.h"
#include "tests/support/TestHttpsServer.h"

#include <QDateTime>
#include <QNetworkAccessManager>

#include <functional>
#include <memory>
#include <optional>

namespace kippet::memberauth::testing {

class SignInService {
public:
    SignInService();

    testsupport::TestHttpsServer server;

    // The application's configuration pointed at this service.
    MemberAuthConfiguration configuration() const;
    // A transport that trusts this service.
    MemberAuthTransport transport() const;

    // What the last sign-in configuration request carried.
    QString lastState;
    QString lastChallenge;
    QString issuedCode;

    // The session the exchange and the refresh hand out.
    QString memberID = QStringLiteral("mem_1");
    QString workspaceID = QStringLiteral("ws_1");
    QString issuedToken = QStringLiteral("token-1");
    QDateTime expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    QString sessionBaseURL; // the member API origin in the payload; the service's own by default

    // How the sign-in page answers: by default a redirect to the callback
    // with the state it was given and a fresh code. Tests may replace the
    // callback (e.g. another state).
    std::function<QByteArray(const QString &state, const QString &code)> callbackFor;

    int exchangesAccepted = 0;
    int exchangesRefused = 0;

    QJsonObject payload(const QString &token) const;
};

// The system browser with an "opener" that loads the sign-in page with the
// test service's trust, follows it to the callback URL and hands that URL to
// the browser, as the desktop's URL-scheme handler would. `opened` lists
// every page it was asked to open.
struct FollowingBrowser {
    std::shared_ptr<SystemMemberAuthBrowser> browser;
    std::shared_ptr<QList<QUrl>> opened;
    // When false, pages are "opened" but never followed (the user walks away).
    std::shared_ptr<bool> follow;
    // URLs handed to the browser when the page is opened, before the page's
    // own callback (as another page open at the time might send them).
    std::shared_ptr<QList<QUrl>> before;
};
FollowingBrowser makeFollowingBrowser(const testsupport::TestHttpsServer &server);

} // namespace kippet::memberauth::testing
