// The message a second process of the user hands to the running one (its
// arguments: files to import, a sign-in callback), sent over the local
// socket exactly as the input's bytes. The running instance must read it,
// refuse it or wait for the rest, and never take what is not a whole message.

#include "fuzz/support/FuzzTarget.h"

#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using kippet::instance::SingleInstance;

struct Listener {
    SingleInstance instance{QStringLiteral("kippet-fuzz-%1").arg(::getpid())};
    QList<QStringList> received;

    Listener()
    {
        // A peer that hangs up must not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        kippet::fuzz::check(instance.start({}) == SingleInstance::Role::primary && instance.isListening(),
                            "the instance does not listen");
        QObject::connect(&instance, &SingleInstance::argumentsReceived,
                         [this](const QStringList &arguments) { received.append(arguments); });
    }
};

// The arguments a whole, well-formed message carries; none for any other.
std::optional<QStringList> wholeMessage(const QByteArray &input)
{
    if (input.size() < 4)
        return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(input.constData());
    if (size > SingleInstance::maximumMessageBytes || input.size() - 4 < qint64(size))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(input.mid(4, size), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        arguments.append(value.toString());
    }
    return arguments;
}

} // namespace

void kippet::fuzz::testOneInput(const QByteArray &input)
{
    static Listener listener;
    listener.received.clear();

    QLocalSocket client;
    client.connectToServer(listener.instance.socketPath());
    check(client.waitForConnected(1000), "the instance cannot be reached");

    // The input goes out whole, then this side stops sending: the instance
    // sees the end of the stream as a peer that gave up.
    QEventLoop loop;
    QObject::connect(&client, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    const auto finishSending = [&client] {
        if (client.bytesToWrite() == 0)
            ::shutdown(int(client.socketDescriptor()), SHUT_WR);
    };
    QObject::connect(&client, &QLocalSocket::bytesWritten, &loop, finishSending);
    client.write(input);
    finishSending();
    if (client.state() != QLocalSocket::UnconnectedState) {
        QTimer::singleShot(std::chrono::seconds(5), &loop, [] { kippet::fuzz::fail("the instance left a peer waiting"); });
        loop.exec();
    }
    const QByteArray answer = client.readAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    check(listener.instance.findChildren<QLocalSocket *>().isEmpty(), "the instance kept a finished peer");

    const std::optional<QStringList> expected = wholeMessage(input);
    if (expected) {
        check(answer == QByteArray("\x06"), "a whole message was not acknowledged");
        check(listener.received == QList<QStringList>{*expected}, "a whole message gave other arguments");
    } else {
        check(answer.isEmpty(), "a message that is not whole was acknowledged");
        check(listener.received.isEmpty(), "a message that is not whole gave arguments");
    }
}
