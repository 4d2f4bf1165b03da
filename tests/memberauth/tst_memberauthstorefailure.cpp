// Without a reachable Secret Service every store call fails with
// sessionStoreFailure carrying libsecret's status, and nothing falls back to
// another place.

#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "tests/support/AwaitTask.h"

#include <QTest>

using namespace kippet::memberauth;
using kippet::testsupport::awaitError;

class TestMemberAuthStoreFailure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreachableSecretServiceIsAStoreFailure()
    {
        KeychainMemberAuthSessionStore store(QStringLiteral("test.kippet.unreachable"));
        // The save is meant to fail, so the values do not matter; the braces fill the members by
        // position, and their order has to match the struct's.
        const WharfenMemberSession session{QStringLiteral("t"),
                                           QUrl(QStringLiteral("https://w.example")),
                                           {QStringLiteral("m"), QStringLiteral("w")},
                                           std::nullopt,
                                           std::nullopt,
                                           {},
                                           std::nullopt};
        // Braced initialisers are evaluated left to right, so load, save and clear run in that
        // order on one store, and each has to fail by itself.
        const MemberAuthError errors[] = {awaitError<MemberAuthError>(store.load()),
                                          awaitError<MemberAuthError>(store.save(session)),
                                          awaitError<MemberAuthError>(store.clear())};
        for (const MemberAuthError &e : errors) {
            QCOMPARE(e.kind(), MemberAuthError::Kind::sessionStoreFailure);
            QVERIFY(e.status() != 0);
            // Only the start of the text is compared, because the status number that follows it is
            // not fixed by this test.
            QVERIFY(e.description().startsWith(
                QStringLiteral("The device-only session could not be stored (Keychain status ")));
        }
    }
};

// Written out because a QTest main macro leaves no place to set the bus address before the
// application object is created.
int main(int argc, char **argv)
{
    // Before libsecret connects: a session bus that is not there.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kippet-test-bus");
    QCoreApplication app(argc, argv);
    TestMemberAuthStoreFailure test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_memberauthstorefailure.moc"
