#include "platform/instance/SingleInstance.h"

#include "platform/storage/StateFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kippet::instance {

namespace {

constexpr int headerBytes = 4;
constexpr char acknowledgement = '\x06';

QByteArray frame(const QStringList &arguments)
{
    const QByteArray payload = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    QByteArray out(headerBytes, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    return out + payload;
}

// Whether the process at the other end of the socket runs as this user.
bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return length == sizeof(credentials) && credentials.uid == ::getuid();
}

// A real folder (not a link) of this user that no one else may enter.
bool isPrivateFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & 077) == 0;
}

// Where the lock and socket live: the session's runtime folder when it is a
// private folder of this user, otherwise a folder of this user in their
// cache. Never a shared folder such as the temporary one (where Qt would
// fall back to for an unusable runtime folder), where another user could
// plant a lock that keeps the application from starting. Empty when no
// private folder is to be had.
QString privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    const QString folder = cache + QStringLiteral("/wharfen-kippet-runtime");
    try {
        statefile::ensurePrivateFolder(folder);
    } catch (const PlatformError &) {
        return {};
    }
    // Made by this user earlier with a looser umask or mode: narrow it.
    struct stat st {};
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

// Clears a path of the runtime folder of what an earlier process left there:
// a folder, a link, a file. The folder is private, so all of it was left by
// this user's own processes.
bool clearLeftover(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return QDir(QFile::decodeName(path)).removeRecursively();
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

// How long the server waits before it tries its socket again after an error
// (descriptors run out in bursts).
constexpr std::chrono::milliseconds retryInterval{250};

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_folder(privateRuntimeFolder())
{
    if (m_folder.isEmpty())
        qWarning("No private runtime folder for the single-instance lock.");
}

SingleInstance::~SingleInstance()
{
    closeListener();
    // The file stays: removing it could part a process that has just opened
    // it from the one that locks it next.
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

QString SingleInstance::socketPath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + m_name + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

bool SingleInstance::isListening() const
{
    return m_listenDescriptor >= 0;
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments, std::chrono::milliseconds timeout)
{
    if (m_folder.isEmpty())
        return Role::unavailable;
    switch (takeLock()) {
    case Lock::taken:
        listen();
        return Role::primary;
    case Lock::held:
        return handOver(arguments, timeout) ? Role::handedOver : Role::unreachable;
    case Lock::failed:
        break;
    }
    return Role::unavailable;
}

SingleInstance::Lock SingleInstance::takeLock()
{
    const QByteArray path = QFile::encodeName(lockPath());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            // A link, a folder or a file that cannot be opened is no lock of
            // a running process.
            if (errno != ELOOP && errno != EISDIR && errno != EACCES && errno != EPERM && errno != ENXIO)
                return Lock::failed;
            if (!clearLeftover(path))
                return Lock::failed;
            continue;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            if (!clearLeftover(path))
                return Lock::failed;
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Lock::held : Lock::failed;
        }
        // Another process may have cleared the path between the open and
        // the lock: only the file still found there counts.
        struct stat current {};
        if (::lstat(path.constData(), &current) != 0 || current.st_dev != opened.st_dev
            || current.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        // Whatever an earlier process wrote there, the file now names this one.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0)
            qWarning("Could not note this process in the single-instance lock.");
        m_lockDescriptor = fd;
        return Lock::taken;
    }
    return Lock::failed;
}

bool SingleInstance::listen()
{
    closeListener();
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        qWarning("The single-instance socket path is too long; not listening.");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // A socket file left by a process that ended without cleaning up (the
    // folder is private: nothing else of ours lives at this name).
    clearLeftover(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        retryLater();
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, 32) != 0) {
        ::close(fd);
        retryLater();
        return false;
    }
    m_listenDescriptor = fd;
    m_acceptNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &SingleInstance::acceptPending);
    return true;
}

void SingleInstance::closeListener()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_listenDescriptor >= 0) {
        ::close(m_listenDescriptor);
        m_listenDescriptor = -1;
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
}

void SingleInstance::retryLater()
{
    if (m_retryPending)
        return;
    m_retryPending = true;
    QTimer::singleShot(retryInterval, this, [this] {
        m_retryPending = false;
        if (m_lockDescriptor < 0)
            return;
        if (m_listenDescriptor < 0)
            listen();
        else if (m_unfinished < maximumUnfinishedConnections)
            m_acceptNotifier->setEnabled(true);
    });
}

void SingleInstance::acceptPending()
{
    while (m_unfinished < maximumUnfinishedConnections) {
        const int fd = ::accept4(m_listenDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: the peer waits in the backlog,
            // and the socket keeps listening for it and the ones after.
            m_acceptNotifier->setEnabled(false);
            retryLater();
            return;
        }
        auto *socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        ++m_unfinished;
        connect(socket, &QObject::destroyed, this, [this] {
            --m_unfinished;
            if (m_acceptNotifier && !m_retryPending)
                m_acceptNotifier->setEnabled(true);
        });
        serve(socket);
    }
    // Full: the next one is taken when one of these ends.
    m_acceptNotifier->setEnabled(false);
}

void SingleInstance::serve(QLocalSocket *socket)
{
    if (!peerIsThisUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that went away is dropped as soon as that shows, whatever it
    // left unfinished: its place goes to the next connection at once.
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readChannelFinished, socket, drop);
    connect(socket, &QLocalSocket::errorOccurred, socket, drop);
    // A peer that stays but never finishes its message is dropped too.
    QTimer::singleShot(std::chrono::seconds(10), socket, drop);
    // What has come so far; every byte is taken off the socket as it comes,
    // so that its end is seen with the next read.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received, drop] {
        received->append(socket->readAll());
        if (received->size() < headerBytes)
            return;
        const quint32 size = qFromBigEndian<quint32>(received->constData());
        if (size > maximumMessageBytes) {
            drop();
            return;
        }
        if (received->size() < headerBytes + qint64(size))
            return;
        const QByteArray payload = received->mid(headerBytes, qsizetype(size));
        received->clear();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            drop();
            return;
        }
        QStringList arguments;
        for (const QJsonValue &value : document.array()) {
            if (!value.isString()) {
                drop();
                return;
            }
            arguments.append(value.toString());
        }
        socket->write(&acknowledgement, 1);
        socket->flush();
        socket->disconnectFromServer();
        Q_EMIT argumentsReceived(arguments);
    });
}

bool SingleInstance::handOver(const QStringList &arguments, std::chrono::milliseconds timeout)
{
    const QByteArray message = frame(arguments);
    if (message.size() - headerBytes > maximumMessageBytes)
        return false;
    QDeadlineTimer deadline(timeout);
    // The running instance may hold the lock a moment before it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            QThread::msleep(50);
            continue;
        }
        // The arguments may carry a sign-in callback: they go only to a
        // process of this user, wherever the socket file lies.
        if (!peerIsThisUser(&socket))
            return false;
        socket.write(message);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            ;
        while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState
               && socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            ;
        char answer = 0;
        return socket.read(&answer, 1) == 1 && answer == acknowledgement;
    }
    return false;
}

} // namespace kippet::instance

#include "moc_SingleInstance.cpp"
