#include "platform/async/NetworkReply.h"

#include <QNetworkReply>

#include <cmath>
#include <limits>
#include <memory>

namespace kippet {

QCoro::Task<bool> awaitReplyWithin(QNetworkReply *reply, qint64 maxBytes, CancellationToken token)
{
    auto cutOff = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, cutOff](qint64 received, qint64) {
        if (received > maxBytes && !*cutOff) {
            *cutOff = true;
            reply->abort();
        }
    });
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
