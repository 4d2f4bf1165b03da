// The URL on which the sign-in page returns to the application; any local
// program can hand one over. The input is the URL's text in UTF-8.

#include "fuzz/support/FuzzTarget.h"

#include "memberauth/MemberAuthCallback.h"
#include "memberauth/MemberAuthError.h"

void kippet::fuzz::testOneInput(const QByteArray &input)
{
    using namespace kippet::memberauth;
    // The state of the seeds' sign-in.
    static const QString expectedState = QStringLiteral("b1Zm3Qz0Hc7rKx2Vt9LwJ4pN6sYd8eFg");
    const QUrl url(QString::fromUtf8(input));
    try {
        const MemberAuthCallback callback =
            MemberAuthCallback::parse(url, expectedState, QStringLiteral("wharfen-kippet"), QStringLiteral("auth"));
        check(callback.state == expectedState, "a callback with another state passed");
        check(!callback.code.isEmpty(), "a callback without a code passed");
    } catch (const MemberAuthError &) {
    }
}
