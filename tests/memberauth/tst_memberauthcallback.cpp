/*
 * Pins down the PKCE helpers and the callback parser without any network. The helpers are checked
 * for length, alphabet and known vectors. The parser is run once per table row against the
 * expected state S1, and a parsed code or a thrown error is reduced to one string to compare. Rows
 * with two faults at once fix which check comes first.
 */
#include "memberauth/MemberAuthCallback.h"
#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthPKCE.h"

#include <QRegularExpression>
#include <QTest>

using namespace kippet::memberauth;

class TestMemberAuthCallback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void randomMaterial()
    {
        try {
            randomURLSafeString(0);
            QFAIL("made empty material");
        } catch (const MemberAuthError &e) {
            QCOMPARE(e, MemberAuthError::invalidConfiguration(QStringLiteral("PKCE random material must not be empty.")));
        }
        // The argument counts bytes, not characters: one byte is 8 bits, which takes two base64
        // characters (6 + 2 bits) once the padding is dropped.
        QCOMPARE(randomURLSafeString(1).size(), 2);
        // 32 bytes are 256 bits, and 256 / 6 rounds up to 43 characters without padding. A SHA-256
        // challenge has the same length. The anchored pattern also rejects a trailing "=".
        const QRegularExpression urlSafe(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{43}")));
        const auto a = MemberAuthPKCEParameters::generate();
        const auto b = MemberAuthPKCEParameters::generate();
        for (const QString &text : {a.state, a.codeVerifier, a.codeChallenge})
            QVERIFY2(urlSafe.match(text).hasMatch(), qPrintable(text));
        QVERIFY(a.state != a.codeVerifier);
        QVERIFY(a.state != b.state && a.codeVerifier != b.codeVerifier);
        QCOMPARE(a.codeChallenge, codeChallenge(a.codeVerifier));
        // RFC 7636, appendix B.
        QCOMPARE(codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // The bits 11111011 11111111 split into 62, 63 and, padded with zeros, 60. The first two
        // are where the URL-safe alphabet differs: "-_8" here, "+/8=" in standard base64.
        QCOMPARE(base64URLEncoded(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8"));
    }

    // The expected errors show the order of checks: the URL's shape and any token in it, then the
    // parameters and state, then a provider error, and last a missing code.
    void parse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("result"); // "code:<code>" or the error's description
        const QString invalid = MemberAuthError::invalidCallback().description();
        const QString mismatch = MemberAuthError::stateMismatch().description();
        const QString missing = MemberAuthError::missingAuthorizationCode().description();
        QTest::newRow("plain") << "wharfen-kippet://auth?state=S1&code=c1" << "code:c1";
        QTest::newRow("capitals") << "WHARFEN-KIPPET://AUTH?state=S1&code=c1" << "code:c1";
        QTest::newRow("no slashes") << "wharfen-kippet:auth?state=S1&code=c1" << "code:c1";
        QTest::newRow("empty host") << "wharfen-kippet:///auth/?state=S1&code=c1" << "code:c1";
        QTest::newRow("empty fragment") << "wharfen-kippet://auth?state=S1&code=c1#" << "code:c1";
        // In a code, %2F is decoded but a plus stays a plus; turning it into a space would alter
        // the code. The "error wins" row shows the opposite for error text.
        QTest::newRow("percent and plus") << "wharfen-kippet://auth?state=S1&code=a%2Fb+c" << "code:a/b+c";
        QTest::newRow("name in capitals") << "wharfen-kippet://auth?STATE=S1&Code=c1" << "code:c1";
        QTest::newRow("description ignored") << "wharfen-kippet://auth?state=S1&code=c1&error_description=x"
                                             << "code:c1";
        QTest::newRow("empty error with code") << "wharfen-kippet://auth?state=S1&error=&code=c1" << "code:c1";
        QTest::newRow("other scheme") << "https://auth?state=S1&code=c1" << invalid;
        QTest::newRow("other host") << "wharfen-kippet://evil?state=S1&code=c1" << invalid;
        QTest::newRow("other path") << "wharfen-kippet:evil?state=S1&code=c1" << invalid;
        QTest::newRow("user info") << "wharfen-kippet://me@auth?state=S1&code=c1" << invalid;
        QTest::newRow("fragment") << "wharfen-kippet://auth?state=S1&code=c1#x" << invalid;
        QTest::newRow("no query") << "wharfen-kippet://auth" << invalid;
        QTest::newRow("token") << "wharfen-kippet://auth?state=S1&code=c1&Access_Token=t" << invalid;
        // Has both a token and a wrong state; the token is reported, so that check must run before
        // the state comparison.
        QTest::newRow("id token before bad state") << "wharfen-kippet://auth?state=no&id_token=t" << invalid;
        // The bare "?" gives the URL a query, though an empty one, so it passes the shape check
        // that "no query" fails and is refused for its absent state.
        QTest::newRow("empty query") << "wharfen-kippet://auth?" << mismatch;
        QTest::newRow("unknown parameter") << "wharfen-kippet://auth?state=S1&code=c1&x=1" << mismatch;
        // Repetition alone is refused, even though both values are the expected one.
        QTest::newRow("two states") << "wharfen-kippet://auth?state=S1&state=S1&code=c1" << mismatch;
        QTest::newRow("two codes") << "wharfen-kippet://auth?state=S1&code=c1&code=c2" << mismatch;
        QTest::newRow("two errors") << "wharfen-kippet://auth?state=S1&error=a&error=b" << mismatch;
        // Parameter names match in any case, as "name in capitals" shows, but the state's value
        // must match exactly.
        QTest::newRow("state case") << "wharfen-kippet://auth?state=s1&code=c1" << mismatch;
        QTest::newRow("no state") << "wharfen-kippet://auth?code=c1" << mismatch;
        QTest::newRow("error wins") << "wharfen-kippet://auth?state=S1&code=c1&error=access+denied" << "access denied";
        QTest::newRow("no code") << "wharfen-kippet://auth?state=S1" << missing;
        QTest::newRow("empty code") << "wharfen-kippet://auth?state=S1&code=" << missing;
    }
    void parse()
    {
        QFETCH(QString, url);
        QFETCH(QString, result);
        QString outcome;
        try {
            const auto callback = MemberAuthCallback::parse(QUrl(url), QStringLiteral("S1"),
                                                            QStringLiteral("wharfen-kippet"), QStringLiteral("auth"));
            QCOMPARE(callback.state, QStringLiteral("S1"));
            outcome = QStringLiteral("code:") + callback.code;
        } catch (const MemberAuthError &e) {
            // Errors are compared by description, so a row can tell two errors apart only where
            // their texts differ.
            outcome = e.description();
        }
        QCOMPARE(outcome, result);
    }
};

QTEST_GUILESS_MAIN(TestMemberAuthCallback)
#include "tst_memberauthcallback.moc"
