#include "platform/async/NetworkReply.h"

#include <QNetworkReply>

#include <cmath>
#include <limits>
#include <memory>

namespace kippet {

QCoro::Task<bool> awaitReplyWithin(QNetworkReply *reply, qint64 maxBytes, CancellationToken token)
{
    auto cutOff = std::make_shared<bool>(false);
    const auto cutOffAbove = [reply, maxBytes, cutOff](qint64 received) {
        if (received > maxBytes && !*cutOff) {
            *cutOff = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [cutOffAbove](qint64 received, qint64) { cutOffAbove(received); });
    // Qt holds back progress signals that follow each other closely, so the
    // last one may lag far behind an answer that then stalls; every arrival
    // of data is seen here (nothing reads the reply before it finishes).
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, cutOffAbove] { cutOffAbove(reply->bytesAvailable()); });
    co_await awaitReply(reply, token);
    co_return !*cutOff && reply->bytesAvailable() <= maxBytes;
}

int transferTimeoutMilliseconds(double seconds)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return ms < 1 ? 1 : int(ms);
}

} // namespace kippet
