#pragma once

// One running application per user. The desktop starts the program again for
// a callback URL of the sign-in (and for files opened with the application);
// that second process hands its arguments to the running one and exits.
//
// The first process holds a lock file and listens on a local socket in the
// user's runtime folder (XDG_RUNTIME_DIR when it is a private folder of this
// user; otherwise a folder of this user in their cache), which only the same
// user can open; the server also checks the peer's user id. The lock is an
// advisory lock on that file, so it goes with its process: whatever a process
// that ended left at the lock's path (an empty or garbled file, a folder, a
// dangling link) is taken over. Without a private folder, or when the lock
// cannot be taken, the process must not run: a second engine on the same
// account would overwrite the first one's offline state. A later process
// finds the lock taken, connects, checks that the server runs as the same
// user, sends its arguments and waits for the acknowledgement. The server
// keeps listening through a failed accept (descriptors running out; it tries
// again shortly) and holds only a few connections unfinished at a time; one
// whose peer went away is dropped as soon as that shows, so a burst of dead
// peers cannot keep a real launch waiting.
//
//   SingleInstance instance;
//   switch (instance.start(arguments)) {
//   case SingleInstance::Role::handedOver: return 0;       // the running one has them
//   case SingleInstance::Role::unreachable: return 1;      // it did not answer
//   case SingleInstance::Role::unavailable: return 1;      // no lock to be had: say so
//   case SingleInstance::Role::primary: break;             // we are the running one
//   }
//   connect(&instance, &SingleInstance::argumentsReceived, ...);

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalSocket;
class QSocketNotifier;

namespace kippet::instance {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultName = QStringLiteral("wharfen-kippet");
    // The largest message accepted from another process.
    static constexpr qint64 maximumMessageBytes = 256 * 1024;
    // Connections accepted and not yet finished; later ones wait in the
    // socket's backlog until one of these ends.
    static constexpr int maximumUnfinishedConnections = 8;

    enum class Role {
        primary,     // this process is the running instance (and listens when it could)
        handedOver,  // the arguments went to the running instance
        unreachable, // another instance holds the lock but did not take the arguments
        unavailable, // no private folder, or the lock could not be taken: do not run
    };

    // `name` tells the lock and socket apart (tests use their own).
    explicit SingleInstance(QString name = defaultName, QObject *parent = nullptr);
    ~SingleInstance() override;

    Role start(const QStringList &arguments, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Whether this (primary) process listens for other processes.
    bool isListening() const;
    // Connections accepted and not yet finished.
    int unfinishedConnections() const { return m_unfinished; }
    // Empty when there is no private folder for them.
    QString socketPath() const;
    QString lockPath() const;

Q_SIGNALS:
    // The arguments another process of the same user handed over.
    void argumentsReceived(const QStringList &arguments);

private:
    enum class Lock { taken, held, failed };
    Lock takeLock();
    bool listen();
    void closeListener();
    void acceptPending();
    // After an error of the listening socket: try again in a moment.
    void retryLater();
    bool handOver(const QStringList &arguments, std::chrono::milliseconds timeout);
    void serve(QLocalSocket *socket);

    QString m_name;
    QString m_folder;
    int m_lockDescriptor = -1;
    int m_listenDescriptor = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    bool m_retryPending = false;
    int m_unfinished = 0;
};

} // namespace kippet::instance
