#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtEndian>

#include <QLockFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using kippet::instance::SingleInstance;

namespace {

// The test program started again as a "second process": it takes its
// arguments from the environment and exits with 0 (handed over), 2 (became
// the running instance) or 1 (the running one did not answer).
const char *childNameVariable = "KIPPET_INSTANCE_TEST_NAME";
const char *childArgumentsVariable = "KIPPET_INSTANCE_TEST_ARGUMENTS";

int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments;
    for (const QJsonValue &value : QJsonDocument::fromJson(qgetenv(childArgumentsVariable)).array())
        arguments.append(value.toString());
    SingleInstance instance(QString::fromUtf8(qgetenv(childNameVariable)));
    switch (instance.start(arguments, std::chrono::seconds(5))) {
    case SingleInstance::Role::handedOver: return 0;
    case SingleInstance::Role::primary: return 2;
    case SingleInstance::Role::unreachable: return 1;
    }
    return 3;
}

// Starts a second process with the arguments and returns its exit code,
// serving this process's event loop meanwhile.
int runSecondProcess(const QString &name, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childNameVariable), name);
    environment.insert(QString::fromLatin1(childArgumentsVariable),
                       QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson()));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QCoreApplication::applicationFilePath(), {});
    if (!finished.wait(20000))
        return -1;
    return process.exitCode();
}

QString uniqueName()
{
    return QStringLiteral("kippet-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

} // namespace

class TestInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondProcessHandsItsURLOver()
    {
        const QString name = uniqueName();
        SingleInstance primary(name);
        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        QVERIFY(primary.isListening());

        // Only this user may open the socket.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(primary.socketPath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0077, 0u);

        const QStringList arguments{QStringLiteral("wharfen-kippet://auth?state=a%2Bb&code=c"),
                                    QStringLiteral("/home/someone/Codes ü.csv")};
        QCOMPARE(runSecondProcess(name, arguments), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);

        QCOMPARE(runSecondProcess(name, {QStringLiteral("wharfen-kippet://auth?second")}), 0);
        QTRY_COMPARE(received.size(), 2);
    }

    void firstProcessBecomesTheRunningOne()
    {
        const QString name = uniqueName();
        QCOMPARE(runSecondProcess(name, {QStringLiteral("x")}), 2);
        // Its lock went with it: this process takes over, past the socket file it left.
        SingleInstance next(name);
        QCOMPARE(next.start({}), SingleInstance::Role::primary);
        QVERIFY(next.isListening());
    }

    // Without a session runtime folder the lock and socket go to a folder of
    // this user, never to the shared temporary folder, where another user
    // could plant a lock.
    void withoutARuntimeFolderStaysPrivate()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray cache = qgetenv("XDG_CACHE_HOME");
        QTemporaryDir home;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", runtime);
            qputenv("XDG_CACHE_HOME", cache);
            if (cache.isEmpty())
                qunsetenv("XDG_CACHE_HOME");
            if (runtime.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
        });

        const QString name = uniqueName();
        SingleInstance primary(name);
        const QString folder = QFileInfo(primary.lockPath()).absolutePath();
        QVERIFY2(folder.startsWith(home.path() + QLatin1Char('/')), qPrintable(folder));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::getuid());

        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        QCOMPARE(runSecondProcess(name, {QStringLiteral("x")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    void nothingGoesToAServerOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("playing another user needs root");
        const QString name = uniqueName();
        SingleInstance second(name);
        // The lock is taken, and the socket file is served by a process of
        // another user: bound here, listened on after the switch of user.
        QLockFile lock(second.lockPath());
        QVERIFY(lock.tryLock(0));
        const QByteArray path = QFile::encodeName(second.socketPath());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 4) != 0)
                ::_exit(3);
            ::alarm(10); // never outlives a test that went wrong
            if (::write(ready[1], "r", 1) != 1)
                ::_exit(3);
            const int connection = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            const ssize_t received = connection >= 0 ? ::read(connection, buffer, sizeof(buffer)) : -1;
            ::_exit(received == 0 ? 0 : 10); // 0: the client left without a word
        }
        ::close(listener);
        ::close(ready[1]);
        char flag = 0;
        const bool listening = ::read(ready[0], &flag, 1) == 1;
        ::close(ready[0]);
        if (!listening) {
            ::waitpid(child, nullptr, 0);
            QFile::remove(second.socketPath());
            QSKIP("could not switch to another user");
        }

        const auto role = second.start({QStringLiteral("wharfen-kippet://auth?state=s&code=secret")},
                                       std::chrono::seconds(2));
        int status = 0;
        ::waitpid(child, &status, 0);
        QFile::remove(second.socketPath());
        QCOMPARE(role, SingleInstance::Role::unreachable);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void malformedMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("message");
        auto framed = [](const QByteArray &payload) {
            QByteArray out(4, '\0');
            qToBigEndian<quint32>(quint32(payload.size()), out.data());
            return out + payload;
        };
        QTest::newRow("too large") << framed(QByteArray()).replace(0, 4, QByteArray("\x7f\xff\xff\xff", 4));
        QTest::newRow("not json") << framed("nope");
        QTest::newRow("not strings") << framed("[1,2]");
        QTest::newRow("object") << framed("{\"a\":\"b\"}");
    }
    void malformedMessagesAreDropped()
    {
        QFETCH(QByteArray, message);
        const QString name = uniqueName();
        SingleInstance primary(name);
        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);

        QLocalSocket socket;
        QSignalSpy disconnected(&socket, &QLocalSocket::disconnected);
        socket.connectToServer(primary.socketPath());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(message);
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(received.size(), 0);

        // The server still serves the next process.
        QCOMPARE(runSecondProcess(name, {QStringLiteral("ok")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childNameVariable))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance.moc"
