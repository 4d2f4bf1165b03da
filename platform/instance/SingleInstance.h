#pragma once

// One running application per user. The desktop starts the program again for
// a callback URL of the sign-in (and for files opened with the application);
// that second process hands its arguments to the running one and exits.
//
// The first process holds a lock file and listens on a local socket in the
// user's runtime folder (XDG_RUNTIME_DIR; without one, a folder in the user's
// cache), which only the same user can open; the server also checks the
// peer's user id. Either folder must be a folder of this user with mode 0700;
// without such a folder the process runs on its own, as the primary one, and
// neither locks nor listens. A later process finds the lock
// taken, connects, checks that the server runs as the same user, sends its
// arguments and waits for the acknowledgement.
//
//   SingleInstance instance;
//   switch (instance.start(arguments)) {
//   case SingleInstance::Role::handedOver: return 0;       // the running one has them
//   case SingleInstance::Role::unreachable: return 1;      // it did not answer
//   case SingleInstance::Role::primary: break;             // we are the running one
//   }
//   connect(&instance, &SingleInstance::argumentsReceived, ...);

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace kippet::instance {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultName = QStringLiteral("wharfen-kippet");
    // The largest message accepted from another process.
    static constexpr qint64 maximumMessageBytes = 256 * 1024;

    enum class Role {
        primary,     // this process is the running instance (and listens when it could)
        handedOver,  // the arguments went to the running instance
        unreachable, // another instance holds the lock but did not take the arguments
    };

    // `name` tells the lock and socket apart (tests use their own).
    explicit SingleInstance(QString name = defaultName, QObject *parent = nullptr);
    ~SingleInstance() override;

    Role start(const QStringList &arguments, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Whether this (primary) process listens for other processes.
    bool isListening() const;
    // Empty when there is no private folder for them.
    QString socketPath() const;
    QString lockPath() const;

Q_SIGNALS:
    // The arguments another process of the same user handed over.
    void argumentsReceived(const QStringList &arguments);

private:
    bool listen();
    bool handOver(const QStringList &arguments, std::chrono::milliseconds timeout);
    void accept(QLocalSocket *socket);

    QString m_name;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace kippet::instance
