#pragma once

// Is an app sold as a paid download? The download pricing that the service
// keeps with the app's purchase availability answers while it is fresh (at
// most a day old, for the app's own App Store id, not stale, no error);
// otherwise Apple's public App Store lookup does. Never fails: every doubt
// ends in false or in the lookup, and a failed lookup answers false.

#include "api/records/LiveAppRecords.h"
#include "library/lookup/AppStoreLookup.h"
#include "platform/async/Cancellation.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kippet {

class Clock;

// The answer for the app at the instant `now`. An app without an App Store
// id is no paid download and causes no lookup.
QCoro::Task<bool> productHasPaidDownload(WharfenPromoProduct product, QDateTime now,
                                         AppStoreLookupConnection connection = {}, CancellationToken token = {});

// The check as screens take it, reading "now" from the clock (the system
// clock when none is given) at each call.
using PaidDownloadCheck = std::function<QCoro::Task<bool>(const WharfenPromoProduct &)>;
PaidDownloadCheck paidDownloadCheck(std::shared_ptr<const Clock> clock = {}, AppStoreLookupConnection connection = {});

} // namespace kippet
