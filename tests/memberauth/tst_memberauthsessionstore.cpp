// Runs against the Secret Service of the test session (scripts/test.sh starts
// a throw-away gnome-keyring).

#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "platform/secret/SecretItem.h"
#include "tests/support/AwaitTask.h"

#include <QTest>
#include <QUuid>

using namespace kippet;
using namespace kippet::memberauth;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;

namespace {

// Read afresh at each call, in UTC and with milliseconds, so the round trips below cover the
// fraction as well. Two calls may differ slightly; the offsets used here are a second or more.
QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

// All but the token and the expiry is fixed and valid, so these two decide whether a store accepts
// the session. Without an expiry it does not run out.
WharfenMemberSession session(const QString &token, std::optional<QDateTime> expiresAt)
{
    return WharfenMemberSession{token,
                                QUrl(QStringLiteral("https://wharfen.example/member")),
                                {QStringLiteral("mem_1"), QStringLiteral("ws_1")},
                                std::nullopt,
                                QStringLiteral("admin"),
                                {QStringLiteral("promos:read")},
                                expiresAt};
}

// The keyring is shared and outlasts each test, so a fresh random service name keeps a test from
// finding items that another test or an earlier run left behind.
QString uniqueService()
{
    return QStringLiteral("test.kippet.session.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The raw item behind a store, to plant or inspect data.
secret::SecretItem rawItem(const QString &service, const QString &account = KeychainMemberAuthSessionStore::defaultAccount)
{
    return secret::SecretItem(KeychainMemberAuthSessionStore::secretSchema,
                              {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}},
                              QStringLiteral("test"));
}

// For loads that must fail. The error is returned so that the caller can compare it.
MemberAuthError loadError(MemberAuthSessionStore &store)
{
    return awaitError<MemberAuthError>(store.load());
}

MemberAuthError saveError(MemberAuthSessionStore &store, const WharfenMemberSession &s)
{
    return awaitError<MemberAuthError>(store.save(s));
}

} // namespace

// Tests the keyring store from both sides: through its own calls, and through rawItem(), which
// reaches the same item by schema, service and account. Tests end with clear() where an item would
// remain, because it would outlive the store object.
class TestMemberAuthSessionStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Keyring calls run on a worker: the caller's thread goes on while a
    // call is pending (an unlock prompt may take minutes), and a cancelled
    // call ends the wait at once.
    void callsAreAwaitedOffTheMainThread()
    {
        KeychainMemberAuthSessionStore store(uniqueService());
        const auto kept = session(QStringLiteral("kept"), now().addDays(2));
        auto saving = store.save(kept);
        // The call must come back before the keyring has answered. A store that did its work on
        // the caller's thread would already be ready here.
        QVERIFY(!saving.isReady());
        await(std::move(saving));
        auto loading = store.load();
        QVERIFY(!loading.isReady());
        QCOMPARE(await(std::move(loading)), std::optional<WharfenMemberSession>(kept));

        // The token is handed over before the cancel, so the call is under way when it is
        // cancelled. It must end with CancelledError and not with a session.
        CancellationSource source;
        auto cancelled = store.load(source.token());
        source.cancel();
        awaitError<CancelledError>(std::move(cancelled));
        await(store.clear());
    }

    void emptyStoreAndRoundTrip()
    {
        KeychainMemberAuthSessionStore store(uniqueService());
        // Nothing stored is an ordinary result, an empty optional, and not an error.
        QCOMPARE(await(store.load()), std::nullopt);
        await(store.clear()); // nothing stored is fine

        const auto first = session(QStringLiteral("one"), now().addDays(3));
        await(store.save(first));
        QCOMPARE(await(store.load()), std::optional<WharfenMemberSession>(first));
        const auto second = session(QStringLiteral("two"), std::nullopt);
        await(store.save(second)); // replaces the data in place
        QCOMPARE(await(store.load()), std::optional<WharfenMemberSession>(second));
        // The item holds exactly the bytes of toJson(), with nothing wrapped around them. The
        // tests that plant raw data rely on this.
        QCOMPARE(await(rawItem(store.service()).lookup()), std::optional<QByteArray>(second.toJson()));
        await(store.clear());
        QCOMPARE(await(store.load()), std::nullopt);
        // The raw lookup shows that the item itself is gone. load() alone could not tell that from
        // an item it merely passes over.
        QCOMPARE(await(rawItem(store.service()).lookup()), std::nullopt);
    }

    // The rows fail at different stages: not JSON at all, JSON without the required fields, and
    // data that decodes but is not a valid session. All must give the same error.
    void corruptItemIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("data");
        // The escape ends after 01, as "g" is not a hexadecimal digit, so the data is one control
        // byte followed by the word.
        QTest::newRow("not json") << QByteArray("\x01garbage");
        QTest::newRow("not a session") << QByteArray(R"({"accessToken":"t"})");
        QTest::newRow("blank token")
            << session(QStringLiteral("  "), std::nullopt).toJson();
        // "\/" is JSON's optional escape for "/", so the address reads as plain http, which makes
        // the session invalid.
        QTest::newRow("insecure base") << QByteArray(
            "{\"accessToken\":\"t\",\"baseURL\":\"http:\\/\\/w.example\",\"scopes\":[],"
            "\"identity\":{\"memberID\":\"m\",\"workspaceID\":\"w\"}}");
        // Not a date at all, so neither expired nor to be deleted.
        QTest::newRow("expiry out of range") << QByteArray(
            "{\"accessToken\":\"t\",\"baseURL\":\"https://wharfen.example/member\",\"scopes\":[],\"expiresAt\":1e303,"
            "\"identity\":{\"memberID\":\"m\",\"workspaceID\":\"w\"}}");
    }
    void corruptItemIsReportedAndKept()
    {
        QFETCH(QByteArray, data);
        KeychainMemberAuthSessionStore store(uniqueService());
        // Planted through the raw item because save() refuses invalid sessions and could not write
        // this data.
        await(rawItem(store.service()).store(data));
        QCOMPARE(loadError(store), MemberAuthError::corruptStoredSession());
        // load() reports the damage but must not delete or alter the item, so the bytes are
        // compared with what was planted.
        QCOMPARE(await(rawItem(store.service()).lookup()), std::optional<QByteArray>(data)); // still there
        // The next sign-in overwrites it.
        const auto good = session(QStringLiteral("fresh"), now().addDays(1));
        await(store.save(good));
        QCOMPARE(await(store.load()), std::optional<WharfenMemberSession>(good));
        await(store.clear());
    }

    void expiredItemIsDeleted()
    {
        const QString service = uniqueService();
        // The writer's clock stands ten days back. By that clock a session that ended yesterday
        // still has nine days to run, so the writer does not see it as expired.
        auto past = std::make_shared<FixedClock>(now().addDays(-10));
        KeychainMemberAuthSessionStore writer(service, KeychainMemberAuthSessionStore::defaultAccount, std::nullopt,
                                              past);
        writer.save(session(QStringLiteral("old"), now().addDays(-1)));
        KeychainMemberAuthSessionStore store(service);
        QCOMPARE(await(store.load()), std::nullopt);
        QCOMPARE(await(rawItem(service).lookup()), std::nullopt);
        QCOMPARE(await(store.load()), std::nullopt);
    }

    // A refused save must fail before it touches the keyring: if it cleared or overwrote first,
    // the good session would be lost.
    void refusedSaveLeavesTheItem()
    {
        KeychainMemberAuthSessionStore store(uniqueService());
        const auto kept = session(QStringLiteral("kept"), now().addDays(2));
        await(store.save(kept));
        // One second in the past is enough to be refused, as is the empty token below.
        QCOMPARE(saveError(store, session(QStringLiteral("late"), now().addSecs(-1))),
                 MemberAuthError::invalidSession());
        QCOMPARE(saveError(store, session(QStringLiteral(""), std::nullopt)), MemberAuthError::invalidSession());
        QCOMPARE(await(store.load()), std::optional<WharfenMemberSession>(kept));
        await(store.clear());
    }

    void olderIdentitySpellingLoads()
    {
        KeychainMemberAuthSessionStore store(uniqueService());
        // save() writes the newer spelling, so an item with the older one has to be planted by
        // hand.
        await(rawItem(store.service()).store("{\"accessToken\":\"t\",\"baseURL\":\"https:\\/\\/w.example\",\"scopes\":[],"
                                       "\"identity\":{\"memberId\":\"m\",\"workspaceId\":\"w\"}}"));
        const auto loaded = await(store.load());
        QVERIFY(loaded);
        QCOMPARE(loaded->identity, (WharfenMemberIdentity{QStringLiteral("m"), QStringLiteral("w")}));
        await(store.clear());
    }

    // An item is found by service and account together. Store b shares the service with a but not
    // the account, and other shares the account but not the service.
    void storesDoNotSeeEachOther()
    {
        const QString service = uniqueService();
        KeychainMemberAuthSessionStore a(service, QStringLiteral("a"));
        KeychainMemberAuthSessionStore b(service, QStringLiteral("b"));
        KeychainMemberAuthSessionStore other(uniqueService(), QStringLiteral("a"));
        await(a.save(session(QStringLiteral("for-a"), std::nullopt)));
        QCOMPARE(await(b.load()), std::nullopt);
        QCOMPARE(await(other.load()), std::nullopt);
        // Clearing b, which is empty, must not reach the item of a under the same service.
        await(b.clear());
        QVERIFY(await(a.load()));
        await(a.clear());
    }

    void inMemoryStore()
    {
        const auto expired = session(QStringLiteral("x"), now().addSecs(-5));
        // The constructor takes the session as it is, expired or not, while save() applies the
        // same validity rule as the keyring store. That makes it possible to start a test with an
        // expired session.
        InMemoryMemberAuthSessionStore store(expired);
        QCOMPARE(await(store.load()), std::optional<WharfenMemberSession>(expired)); // no expiry test on load
        QCOMPARE(saveError(store, expired), MemberAuthError::invalidSession());
        const auto good = session(QStringLiteral("y"), std::nullopt);
        await(store.save(good));
        QCOMPARE(await(store.load()), std::optional<WharfenMemberSession>(good));
        await(store.clear());
        QCOMPARE(await(store.load()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestMemberAuthSessionStore)
#include "tst_memberauthsessionstore.moc"
