/*
 * Runs sign-in and session renewal as coroutines that work on their own copy of the client's
 * parts. Sign-in fetches the page address, waits for the browser, checks the callback, trades the
 * code for a session and stores it. Renewal loads the stored session and, when it is close to
 * expiry, trades its access token for a new one. Both save as their last step, so a failure in an
 * earlier step leaves the store as it was.
 */
#include "memberauth/MemberAuthClient.h"

#include "memberauth/MemberAuthCallback.h"
#include "memberauth/MemberAuthPKCE.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace kippet::memberauth {

namespace {

using Parts = MemberAuthClient::Parts;

// A request to base + path that asks for JSON, with the configured time-out;
// insecureOrigin when no endpoint URL can be formed.
MemberAuthRequest endpointRequest(const Parts &parts, const QUrl &base, const QString &path, QByteArray method)
{
    const auto url = memberAuthEndpointURL(base, path);
    if (!url)
        throw MemberAuthError::insecureOrigin();
    MemberAuthRequest request;
    request.url = *url;
    request.method = std::move(method);
    request.timeoutSeconds = parts.configuration.requestTimeout;
    request.setHeader("Accept", "application/json");
    return request;
}

// Sends the state and the code challenge ahead of the browser step. The verifier is not part of
// this request; it leaves the process only in exchangeCode(), where it shows that both requests
// come from the same sign-in.
QCoro::Task<MemberAuthClerkConfig> fetchClerkConfig(Parts parts, MemberAuthPKCEParameters pkce,
                                                    CancellationToken token)
{
    MemberAuthRequest request =
        endpointRequest(parts, parts.configuration.baseURL, parts.configuration.clerkConfigPath, "GET");
    QUrl url = request.url;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), pkce.state);
    query.addQueryItem(QStringLiteral("code_challenge"), pkce.codeChallenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("native_client"), parts.configuration.nativeClientIdentifier);
    // setQuery() replaces the whole query, so one already present in the endpoint URL would be
    // lost.
    url.setQuery(query);
    if (!url.isValid())
        throw MemberAuthError::invalidURL();
    request.url = url;
    const MemberAuthResponse response = co_await parts.transport.send(std::move(request), token);
    co_return MemberAuthTransport::decodeResponse<MemberAuthClerkConfig>(response);
}

// Accepts a relative or an absolute page address: "/sign-in" stays on the base URL's host, while
// an absolute address replaces the base.
QUrl signInPageURL(const MemberAuthConfiguration &configuration, const MemberAuthClerkConfig &clerk)
{
    if (!clerk.clerkEnabled || !clerk.signInURLString)
        throw MemberAuthError::authNotConfigured();
    const QUrl relative(*clerk.signInURLString, QUrl::StrictMode);
    // An empty reference would resolve to the base URL itself, so it counts as not configured.
    if (clerk.signInURLString->isEmpty() || !relative.isValid())
        throw MemberAuthError::authNotConfigured();
    const QUrl page = configuration.baseURL.resolved(relative);
    // Tested after resolving, because an absolute address brings its own scheme and host.
    if (!page.isValid() || page.scheme().toLower() != QLatin1String("https") || page.host().isEmpty())
        throw MemberAuthError::authNotConfigured();
    return page;
}

// Returns the session without storing it; runSignIn() does that once this has succeeded.
QCoro::Task<WharfenMemberSession> exchangeCode(Parts parts, QString code, QString state, QString verifier,
                                               CancellationToken token)
{
    if (code.isEmpty() || state.isEmpty() || verifier.isEmpty())
        throw MemberAuthError::invalidCallback();
    MemberAuthRequest request =
        endpointRequest(parts, parts.configuration.baseURL, parts.configuration.exchangePath, "POST");
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("code"), code},
                                             {QStringLiteral("state"), state},
                                             {QStringLiteral("codeVerifier"), verifier}})
                       .toJson(QJsonDocument::Compact);
    const MemberAuthResponse response = co_await parts.transport.send(std::move(request), token);
    const auto payload = MemberAuthTransport::decodeResponse<MemberAuthExchangePayload>(response);
    WharfenMemberSession session = payload.makeSession();
    // The clock is read after the answer has arrived, so the time spent on the request counts
    // against the session's expiry.
    if (!session.isUsable(parts.clock->now()))
        throw MemberAuthError::invalidSession();
    co_return session;
}

// The parameters are taken by value because a coroutine keeps them in its frame; references could
// dangle once the caller has gone on.
QCoro::Task<WharfenMemberSession> runSignIn(Parts parts, CancellationToken token)
{
    if (!parts.configuration.isValid())
        throw MemberAuthError::insecureOrigin();
    // One set of values serves the whole sign-in: the state goes to the configuration request, the
    // browser and the callback check, the challenge to the first of these, and the verifier to the
    // exchange. Generating it again midway would make the state comparison fail.
    const MemberAuthPKCEParameters pkce = MemberAuthPKCEParameters::generate();
    const MemberAuthClerkConfig clerk = co_await fetchClerkConfig(parts, pkce, token);
    const QUrl page = signInPageURL(parts.configuration, clerk);

    QUrl callbackURL;
    // Only failures of the browser step are translated. A CancelledError from the requests before
    // and after it passes through unchanged, so callers have to handle both forms of cancellation.
    try {
        callbackURL = co_await parts.browser->authenticate(page, parts.configuration.callbackScheme, pkce.state, token);
    } catch (const MemberAuthError &) {
        throw;
    } catch (const CancelledError &) {
        throw MemberAuthError::browserCancelled();
    } catch (...) {
        throw MemberAuthError::browserUnavailable();
    }

    // SystemMemberAuthBrowser compares just the scheme and the state; host, fragment and the
    // remaining parameters are checked here, before the code is used.
    const MemberAuthCallback callback = MemberAuthCallback::parse(
        callbackURL, pkce.state, parts.configuration.callbackScheme, parts.configuration.callbackHost);
    WharfenMemberSession session = co_await exchangeCode(parts, callback.code, pkce.state, pkce.codeVerifier, token);
    // A failed save fails the sign-in, so a session that is returned has also been stored.
    co_await parts.sessionStore->save(session, token);
    co_return session;
}

// Sorts out the answers that mean a refusal: 429 by its status alone, 401 by the error code in its
// body. For other statuses, a 500 for instance, it returns none and leaves the answer to
// decodeResponse().
std::optional<MemberAuthRefreshError::Kind> refusalOf(const MemberAuthResponse &response)
{
    if (response.statusCode == 429)
        return MemberAuthRefreshError::Kind::rateLimited;
    if (response.statusCode != 401)
        return std::nullopt;
    // A body that is not such an object reads as no error code.
    QString code;
    try {
        code = json::decode<MemberAuthRefreshRefusal>(response.body).error.value_or(QString());
    } catch (const json::DecodeError &) {
    }
    if (code == QLatin1String("token_expired"))
        return MemberAuthRefreshError::Kind::sessionExpired;
    if (code == QLatin1String("token_revoked"))
        return MemberAuthRefreshError::Kind::sessionRevoked;
    if (code == QLatin1String("membership_inactive"))
        return MemberAuthRefreshError::Kind::membershipInactive;
    // A 401 with an unknown, missing or unreadable error code ends here.
    return MemberAuthRefreshError::Kind::notAuthorized;
}

// Renews at the base URL recorded in the session, not the configured one; only the path comes from
// the configuration. The stored session is replaced at the very end, after the refusal, identity
// and expiry checks.
QCoro::Task<WharfenMemberSession> refresh(Parts parts, WharfenMemberSession session, CancellationToken token)
{
    if (!session.isValid())
        throw MemberAuthError::invalidSession();
    // No body and no content type: the bearer token is the whole request.
    MemberAuthRequest request = endpointRequest(parts, session.baseURL, parts.configuration.refreshPath, "POST");
    request.setHeader("Authorization", "Bearer " + session.accessToken.toUtf8());
    const MemberAuthResponse response = co_await parts.transport.send(std::move(request), token);
    // Has to come before decoding, so that a 401 or 429 reaches the caller as a
    // MemberAuthRefreshError with its kind.
    if (const auto refusal = refusalOf(response))
        throw MemberAuthRefreshError(*refusal);

    const auto payload = MemberAuthTransport::decodeResponse<MemberAuthExchangePayload>(response);
    WharfenMemberSession renewed = payload.makeSession();
    // A renewal may change the token but not whose session it is: a different member or workspace
    // is refused before anything is saved.
    if (renewed.identity.memberID != session.identity.memberID
        || renewed.identity.workspaceID != session.identity.workspaceID)
        throw MemberAuthRefreshError(MemberAuthRefreshError::Kind::identityMismatch);
    if (!renewed.isUsable(parts.clock->now()))
        throw MemberAuthError::invalidSession();
    co_await parts.sessionStore->save(renewed, token);
    co_return renewed;
}

// `now` only decides whether to renew; the renewed session is checked against the client's clock.
// A caller passing another time therefore affects the first decision alone.
QCoro::Task<std::optional<WharfenMemberSession>> runRefreshIfNeeded(Parts parts, QDateTime now, double within,
                                                                    CancellationToken token)
{
    const std::optional<WharfenMemberSession> stored = co_await parts.sessionStore->load(token);
    if (!stored)
        co_return std::nullopt;
    // A session that is not yet due is returned without any request.
    if (!stored->needsRefresh(now, within))
        co_return stored;
    co_return co_await refresh(parts, *stored, token);
}

} // namespace

MemberAuthClient::MemberAuthClient(MemberAuthConfiguration configuration,
                                   std::shared_ptr<MemberAuthSessionStore> sessionStore, MemberAuthTransport transport,
                                   std::shared_ptr<MemberAuthBrowser> browser, std::shared_ptr<Clock> clock)
    : m_parts{std::move(configuration), std::move(sessionStore), std::move(transport), std::move(browser),
              std::move(clock)}
{
}

// Not a coroutine itself: it hands on the store's own task, and clearSession() does the same.
QCoro::Task<std::optional<WharfenMemberSession>> MemberAuthClient::loadSession(CancellationToken token)
{
    return m_parts.sessionStore->load(std::move(token));
}

QCoro::Task<void> MemberAuthClient::clearSession(CancellationToken token)
{
    return m_parts.sessionStore->clear(std::move(token));
}

// Passing m_parts copies it into the task, whose shared pointers then keep the store, browser and
// clock alive until it ends.
QCoro::Task<WharfenMemberSession> MemberAuthClient::signIn(CancellationToken token)
{
    return runSignIn(m_parts, std::move(token));
}

QCoro::Task<std::optional<WharfenMemberSession>>
MemberAuthClient::sessionRefreshingIfNeeded(QDateTime now, double within, CancellationToken token)
{
    return runRefreshIfNeeded(m_parts, std::move(now), within, std::move(token));
}

} // namespace kippet::memberauth
