#pragma once

// The check of the URL on which the sign-in page returns to the application.
// Any local program can hand the application a URL on the callback scheme,
// so the order matters: the addressee, then no tokens in the URL, then only
// the expected parameters, then the state of this very sign-in, and only
// then the provider's error or the one-time code.

#include <QString>
#include <QUrl>

namespace kippet::memberauth {

struct MemberAuthCallback {
    QString code;  // the one-time authorization code, non-empty
    QString state; // equal to the expected state

    // Throws MemberAuthError: invalidCallback, stateMismatch, callbackError
    // or missingAuthorizationCode.
    static MemberAuthCallback parse(const QUrl &url, const QString &expectedState, const QString &callbackScheme,
                                    const QString &callbackHost);

    friend bool operator==(const MemberAuthCallback &, const MemberAuthCallback &) = default;
};

} // namespace kippet::memberauth
