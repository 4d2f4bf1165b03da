#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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
    case SingleInstance::Role::unavailable: return 4;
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

// Sets environment variables for the life of the object (an empty value
// unsets one).
class EnvironmentOverride {
public:
    EnvironmentOverride(std::initializer_list<std::pair<const char *, QByteArray>> values)
    {
        for (const auto &[name, value] : values) {
            m_saved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~EnvironmentOverride()
    {
        for (const Saved &saved : std::as_const(m_saved)) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char *name;
        bool set;
        QByteArray value;
    };
    QList<Saved> m_saved;
};

// A client that connects and then says nothing.
int silentPeer(const QString &socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A message's frame: its size as four big-endian bytes, then the payload.
QByteArray framed(const QByteArray &payload)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

// Hands the arguments over as a launch does, on a socket of its own, and
// waits at most `budget` for the acknowledgement. For a thread beside the
// server's event loop.
bool handOverWithin(const QString &socketPath, const QStringList &arguments, std::chrono::milliseconds budget)
{
    const int fd = silentPeer(socketPath);
    if (fd < 0)
        return false;
    const QByteArray message = framed(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson());
    bool answered = false;
    if (::write(fd, message.constData(), size_t(message.size())) == message.size()) {
        pollfd wait{fd, POLLIN, 0};
        char answer = 0;
        answered = ::poll(&wait, 1, int(budget.count())) == 1 && ::read(fd, &answer, 1) == 1 && answer == '\x06';
    }
    ::close(fd);
    return answered;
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

    // Without a usable session runtime folder the lock and socket go to a
    // folder of this user, never to the shared temporary folder, where
    // another user could plant a lock.
    void withoutARuntimeFolderStaysPrivate_data()
    {
        QTest::addColumn<QString>("runtime"); // "<open>": a folder others may enter
        QTest::newRow("none") << QString();
        QTest::newRow("open to others") << QStringLiteral("<open>");
        QTest::newRow("missing") << QStringLiteral("<missing>");
        QTest::newRow("relative") << QStringLiteral("runtime");
    }
    void withoutARuntimeFolderStaysPrivate()
    {
        QFETCH(QString, runtime);
        QTemporaryDir home;
        if (runtime == QLatin1String("<open>")) {
            runtime = home.filePath(QStringLiteral("runtime"));
            QVERIFY(QDir().mkpath(runtime));
            QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0755), 0);
        } else if (runtime == QLatin1String("<missing>")) {
            runtime = home.filePath(QStringLiteral("missing"));
        }
        const EnvironmentOverride environment{
            {"XDG_RUNTIME_DIR", QFile::encodeName(runtime)},
            {"XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache")))}};

        const QString name = uniqueName();
        SingleInstance primary(name);
        const QString folder = QFileInfo(primary.lockPath()).absolutePath();
        QVERIFY2(folder.startsWith(home.filePath(QStringLiteral("cache/"))), qPrintable(folder));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::getuid());

        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        QCOMPARE(runSecondProcess(name, {QStringLiteral("x")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    // Without any private folder there is no lock: the process must not run
    // beside another one on the same account.
    void withoutAPrivateFolderItDoesNotRun()
    {
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const EnvironmentOverride environment{
            {"XDG_RUNTIME_DIR", QByteArray()},
            {"XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("file/cache")))}};
        SingleInstance instance(uniqueName());
        QVERIFY(instance.lockPath().isEmpty());
        QCOMPARE(instance.start({QStringLiteral("x")}), SingleInstance::Role::unavailable);
        QVERIFY(!instance.isListening());
    }

    // Whatever a process that ended left where the lock goes, no live
    // process holds it: the next one takes over.
    void leftoverLockIsTakenOver_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("empty file") << "empty";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("file no one may open") << "closed";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "link";
    }
    void leftoverLockIsTakenOver()
    {
        QFETCH(QString, leftover);
        const QString name = uniqueName();
        SingleInstance primary(name);
        const QString lock = primary.lockPath();
        QVERIFY(!lock.isEmpty());
        const QByteArray native = QFile::encodeName(lock);
        const auto cleanup = qScopeGuard([&] {
            QDir(lock).removeRecursively();
            QFile::remove(lock);
        });
        if (leftover == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(lock + QStringLiteral("/inside")));
        } else if (leftover == QLatin1String("link")) {
            QCOMPARE(::symlink("/nonexistent/kippet.lock", native.constData()), 0);
        } else {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (leftover != QLatin1String("empty"))
                file.write("\xff\xfe not a process\n\0\n");
            file.close();
            if (leftover == QLatin1String("closed"))
                QCOMPARE(::chmod(native.constData(), 0), 0);
        }

        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        QVERIFY(primary.isListening());
        QCOMPARE(runSecondProcess(name, {QStringLiteral("x")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    // Descriptors run out for a moment (a burst of connections): the
    // connection that could not be accepted then waits, and the server
    // still answers afterwards.
    void keepsListeningAfterAFailedAccept()
    {
        const QString name = uniqueName();
        SingleInstance primary(name);
        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        const int waiting = silentPeer(primary.socketPath());
        QVERIFY(waiting >= 0);

        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const rlimit before = limit;
        QList<int> fillers;
        const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(base >= 0);
        fillers.append(base);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, rlim_t(base + 32));
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        for (int fd; (fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fillers.append(fd);
        const int exhausted = errno;
        QTest::qWait(300); // the server tries to accept meanwhile
        for (int fd : std::as_const(fillers))
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        QCOMPARE(exhausted, EMFILE);

        QVERIFY(primary.isListening());
        QTRY_COMPARE(primary.unfinishedConnections(), 1); // the waiting one, now accepted
        ::close(waiting);
        QCOMPARE(runSecondProcess(name, {QStringLiteral("after")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    // Connections that never finish hold at most a few descriptors; once
    // they leave, the next process is served.
    void unfinishedConnectionsAreBounded()
    {
        const QString name = uniqueName();
        SingleInstance primary(name);
        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        QList<int> peers;
        const auto closePeers = qScopeGuard([&] {
            for (int fd : std::as_const(peers))
                ::close(fd);
        });
        for (int i = 0; i < SingleInstance::maximumUnfinishedConnections + 4; ++i) {
            peers.append(silentPeer(primary.socketPath()));
            QVERIFY(peers.last() >= 0);
        }
        QTRY_COMPARE(primary.unfinishedConnections(), SingleInstance::maximumUnfinishedConnections);
        QTest::qWait(100);
        QCOMPARE(primary.unfinishedConnections(), SingleInstance::maximumUnfinishedConnections);

        for (int fd : std::as_const(peers))
            ::close(fd);
        peers.clear();
        QTRY_COMPARE(primary.unfinishedConnections(), 0);
        QCOMPARE(runSecondProcess(name, {QStringLiteral("next")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    // A burst of peers that each send part of a message, hold it and go
    // away: every one is dropped as it leaves, so the backlog behind them
    // drains at once and a real launch right after is answered promptly.
    void peersThatLeaveMidMessageAreDroppedAtOnce_data()
    {
        QTest::addColumn<int>("sent"); // bytes of a message of the largest size sent before the peer goes
        QTest::newRow("nothing") << 0;
        QTest::newRow("part of the size") << 2;
        QTest::newRow("most of a large message") << 200000;
    }
    void peersThatLeaveMidMessageAreDroppedAtOnce()
    {
        QFETCH(int, sent);
        const QString name = uniqueName();
        SingleInstance primary(name);
        QSignalSpy received(&primary, &SingleInstance::argumentsReceived);
        QCOMPARE(primary.start({}), SingleInstance::Role::primary);
        const QString socketPath = primary.socketPath();

        constexpr int peerCount = 60;
        std::atomic<int> connected{0};
        std::vector<std::thread> peers;
        for (int i = 0; i < peerCount; ++i) {
            peers.emplace_back([&] {
                const int fd = silentPeer(socketPath);
                if (fd < 0)
                    return;
                const QByteArray part = framed(QByteArray(SingleInstance::maximumMessageBytes, 'x')).left(sent);
                if (::write(fd, part.constData(), size_t(part.size())) == part.size())
                    ++connected;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ::close(fd);
            });
        }
        const auto joinPeers = qScopeGuard([&] {
            for (std::thread &peer : peers)
                peer.join();
        });
        QTRY_COMPARE(connected.load(), peerCount);
        QTRY_COMPARE_WITH_TIMEOUT(primary.unfinishedConnections(), SingleInstance::maximumUnfinishedConnections, 2000);
        QTest::qWait(1200); // all of them have gone

        std::atomic<bool> done{false};
        std::atomic<bool> answered{false};
        std::thread launch([&] {
            answered = handOverWithin(socketPath, {QStringLiteral("wharfen-kippet://auth?state=s&code=c")},
                                      std::chrono::seconds(1));
            done = true;
        });
        const auto joinLaunch = qScopeGuard([&] { launch.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
        QVERIFY(answered.load());
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("wharfen-kippet://auth?state=s&code=c")});
        QTRY_COMPARE(primary.unfinishedConnections(), 0);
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
