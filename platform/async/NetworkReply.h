#pragma once

// Network replies read with a bound.

#include "platform/async/Cancellation.h"

class QNetworkReply;

namespace kippet {

// Waits for the reply like awaitReply, and aborts it as soon as more than
// maxBytes of its answer have arrived. Answers true when the whole answer
// stayed within maxBytes, false when it was cut off for its size.
QCoro::Task<bool> awaitReplyWithin(QNetworkReply *reply, qint64 maxBytes, CancellationToken token = {});

// A time-out in seconds as Qt's transfer time-out in milliseconds. Qt reads
// 0 as "no time-out", so anything below a millisecond (negative values
// included) becomes one millisecond; what does not fit becomes the largest
// value Qt takes.
int transferTimeoutMilliseconds(double seconds);

} // namespace kippet
