#include "platform/instance/SingleInstance.h"

#include "platform/storage/StateFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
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

// Where the lock and socket live: the session's runtime folder, or, when the
// session names none, a folder of this user in their cache. Never a shared
// folder such as the temporary one, where another user could plant a lock
// that keeps the application from starting. Empty when no private folder is
// to be had.
QString privateRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return !runtime.isEmpty() && isPrivateFolder(runtime) ? runtime : QString();
    }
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

} // namespace

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_folder(privateRuntimeFolder())
{
    if (m_folder.isEmpty())
        qWarning("No private runtime folder: running without the single-instance lock.");
}

SingleInstance::~SingleInstance() = default;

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
    return m_server && m_server->isListening();
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments, std::chrono::milliseconds timeout)
{
    if (m_folder.isEmpty())
        return Role::primary;
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Stale only when its process is gone, however long it has been held.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        listen();
        return Role::primary;
    }
    return handOver(arguments, timeout) ? Role::handedOver : Role::unreachable;
}

bool SingleInstance::listen()
{
    // A socket file left by a process that ended without cleaning up.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(8);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    return m_server->listen(socketPath());
}

void SingleInstance::accept(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that never finishes its message is dropped.
    QTimer::singleShot(std::chrono::seconds(10), socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->bytesAvailable() < headerBytes)
            return;
        QByteArray header = socket->peek(headerBytes);
        const quint32 size = qFromBigEndian<quint32>(header.constData());
        if (size > maximumMessageBytes) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < headerBytes + qint64(size))
            return;
        socket->read(headerBytes);
        const QByteArray payload = socket->read(size);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            socket->abort();
            return;
        }
        QStringList arguments;
        for (const QJsonValue &value : document.array()) {
            if (!value.isString()) {
                socket->abort();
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
