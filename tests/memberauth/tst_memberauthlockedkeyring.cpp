// A keyring that is locked and stays locked (its unlock prompt cannot be
// shown or is dismissed): reading the session is a store failure, not "no
// session". Runs its own session bus and keyring, which it locks: the
// keyring that the other tests share stays open.

#include "memberauth/MemberAuthError.h"
#include "memberauth/MemberAuthSessionStore.h"
#include "platform/secret/SecretItem.h"
#include "tests/support/AwaitTask.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <libsecret/secret.h>

using namespace kippet;
using namespace kippet::memberauth;
using kippet::testsupport::await;
using kippet::testsupport::awaitError;

namespace {

// A private session bus with a gnome-keyring on it, its login collection
// unlocked with a throw-away password. No display reaches them, so an unlock
// prompt fails at once.
class PrivateKeyring {
public:
    // Sets up the environment, then the bus, then the keyring, as each step needs what the one
    // before it made. A step that fails returns early and leaves m_ready false, so the test is
    // skipped, not failed.
    PrivateKeyring()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        // Both paths lead into the temporary directory, so the daemon creates its login keyring
        // there and not among the user's own.
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        QDir().mkpath(m_home.filePath(QStringLiteral("data")));
        const QString runtime = m_home.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        // A runtime directory has to be open to its owner alone (mode 0700). mkpath() leaves the
        // mode to the umask, so it is set here.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

        m_bus.setProcessEnvironment(environment);
        // --print-address=1 writes the address to standard output, where readLine() below picks it
        // up. --nofork keeps the daemon a direct child, so that the destructor's kill() reaches
        // it.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        if (!m_bus.waitForReadyRead(5000))
            return;
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        // Copied after the address went in: gdbus() runs with this environment and must find the
        // private bus through it.
        m_environment = environment;

        m_keyring.setProcessEnvironment(environment);
        // Merged, so that the warning below also shows what the daemon wrote to standard error.
        m_keyring.setProcessChannelMode(QProcess::MergedChannels);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
        if (!m_keyring.waitForStarted(5000))
            return;
        m_keyring.write("throw-away\n");
        m_keyring.waitForBytesWritten(5000);
        // The daemon takes the password up to the end of its input, so the channel must be closed
        // before it can go on.
        m_keyring.closeWriteChannel();
        // A started process does not serve requests yet. This asks the bus, 100 ms apart for about
        // 10 s, whether the secrets name has an owner; gdbus prints "(true,)" once it has.
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(100)) {
            if (gdbus({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                       QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("org.freedesktop.secrets")})
                    .contains("true")) {
                // This process's libsecret reaches this bus only.
                qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
                m_ready = true;
                return;
            }
        }
        qWarning("The private keyring did not start: %s", m_keyring.readAll().constData());
    }
    ~PrivateKeyring()
    {
        // The keyring goes before the bus it is connected to. For a process that was not started
        // both calls return at once, so this also fits a constructor that gave up early.
        for (QProcess *process : {&m_keyring, &m_bus}) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    bool ready() const { return m_ready; }
    // True when the call got a reply. The reply itself, which lists what was locked, is not
    // examined.
    bool lockLogin() const
    {
        return !gdbus({QStringLiteral("--dest"), QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                       QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                       QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                       QStringLiteral("['/org/freedesktop/secrets/collection/login']")})
                    .isEmpty();
    }

private:
    // Runs one "gdbus call --session ..." and returns its output. An empty result stands for
    // failure: not started, not finished in 5 s, or a non-zero exit code. Callers pass arguments
    // from --dest on; "call" is prepended last and so ends up first.
    QByteArray gdbus(QStringList arguments) const
    {
        QProcess call;
        call.setProcessEnvironment(m_environment);
        arguments.prepend(QStringLiteral("--session"));
        arguments.prepend(QStringLiteral("call"));
        call.start(QStringLiteral("gdbus"), arguments);
        if (!call.waitForFinished(5000) || call.exitCode() != 0)
            return {};
        return call.readAllStandardOutput();
    }

    // Declared first and so destroyed last: the directory is removed after both daemons are gone.
    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QProcessEnvironment m_environment;
    bool m_ready = false;
};

// Set by main() before the test runs. The test object does not own it.
PrivateKeyring *keyring = nullptr;

} // namespace

class TestLockedKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lockedKeyringIsAStoreFailure()
    {
        if (!keyring || !keyring->ready())
            QSKIP("no private session bus and keyring to lock");
        const QString service = QStringLiteral("test.kippet.locked");
        KeychainMemberAuthSessionStore store(service);
        // The last field, the expiry, is empty, so no load below can come out differently because
        // time has passed.
        const WharfenMemberSession session{QStringLiteral("token"),
                                           QUrl(QStringLiteral("https://w.example")),
                                           {QStringLiteral("m"), QStringLiteral("w")},
                                           std::nullopt,
                                           std::nullopt,
                                           {},
                                           std::nullopt};
        await(store.save(session));
        // Shows that the item exists and reads back while the collection is open. The error after
        // the lock can then not come from a missing item.
        QCOMPARE(await(store.load()), std::optional(session));
        QVERIFY(keyring->lockLogin());

        // The item is there but cannot be read.
        const MemberAuthError error = awaitError<MemberAuthError>(store.load());
        QCOMPARE(error.kind(), MemberAuthError::Kind::sessionStoreFailure);
        // The status carries libsecret's own error code through, so a caller can tell a locked
        // keyring from other store failures.
        QCOMPARE(error.status(), qint32(SECRET_ERROR_IS_LOCKED));
        const secret::SecretItem item(KeychainMemberAuthSessionStore::secretSchema,
                                      {{QStringLiteral("service"), service},
                                       {QStringLiteral("account"), KeychainMemberAuthSessionStore::defaultAccount}},
                                      QStringLiteral("label"));
        // The same schema and attributes, one layer below the store: here the lock shows as a
        // PlatformError in the secret domain, which the store turns into its MemberAuthError.
        const PlatformError raw = awaitError<PlatformError>(item.lookup());
        QVERIFY(raw.is(PlatformError::secretDomain, SECRET_ERROR_IS_LOCKED));

        // An item that is not there is still no item, locked or not.
        KeychainMemberAuthSessionStore other(QStringLiteral("test.kippet.locked.other"));
        QCOMPARE(await(other.load()), std::nullopt);
    }
};

// Written out instead of a QTEST macro because the private keyring must be up, and the bus address
// in the environment, before the test first uses libsecret. Locals are destroyed in reverse order,
// so the daemons outlive the test object.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PrivateKeyring privateKeyring;
    keyring = &privateKeyring;
    TestLockedKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_memberauthlockedkeyring.moc"
