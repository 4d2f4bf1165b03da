#pragma once

// The fixed "now" of the verification tests, and times the service would
// write relative to it.

#include "platform/time/DateTime.h"

#include <QDateTime>
#include <QTimeZone>

namespace kippet::verificationtest {

inline const QDateTime kNow(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());

inline QString at(qint64 secondsFromNow)
{
    return datetime::formatInternetDateTime(kNow.addSecs(secondsFromNow));
}

} // namespace kippet::verificationtest
