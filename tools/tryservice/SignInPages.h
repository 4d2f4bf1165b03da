#pragma once

// The service's side of member sign-in on the fake Wharfen service, for the
// try-it service and the tests that sign in through the real sign-in: the
// configuration names the sign-in page, the page sends the browser straight
// on to the application's callback with a code, and the exchange and the
// refresh turn any code into a session on the fake (that of session()).

#include "tests/support/FakeWharfenService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

namespace kippet::tryservice {

using testsupport::FakeWharfenService;

inline void addSignIn(FakeWharfenService &fake)
{
    fake.on("GET", QStringLiteral("/v1/auth/kippet/clerk-config")).handle([](const FakeWharfenService::Call &call) {
        const QString state = call.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        return FakeWharfenService::json(QJsonObject{{"clerkEnabled", true},
                                                    {"publishableKey", "pk_try"},
                                                    {"signInUrl", "/sign-in?attempt=" + state}});
    });
    fake.on("GET", QStringLiteral("/sign-in")).handle([](const FakeWharfenService::Call &call) {
        const QString state = call.query.queryItemValue(QStringLiteral("attempt"), QUrl::FullyDecoded);
        return FakeWharfenService::Response::redirect(
            "wharfen-kippet://auth?state=" + QUrl::toPercentEncoding(state)
            + "&code=" + QUrl::toPercentEncoding(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    });
    const auto session = [&fake](const FakeWharfenService::Call &) {
        const memberauth::WharfenMemberSession s = fake.session();
        return FakeWharfenService::json(
            QJsonObject{{"token", s.accessToken},
                        {"studioName", "Penwick Studio"},
                        {"baseUrl", fake.baseUrl().toString()},
                        {"workspaceId", s.identity.workspaceID},
                        {"memberId", s.identity.memberID},
                        {"role", "owner"},
                        {"scopes", QJsonArray{"promos:read", "promos:write"}},
                        {"expiresAt", QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate)}});
    };
    fake.on("POST", QStringLiteral("/v1/auth/kippet/exchange")).handle(session);
    fake.on("POST", QStringLiteral("/v1/auth/kippet/refresh")).handle(session);
}

} // namespace kippet::tryservice
