#pragma once

// Where the purchase-availability scan stands, as the sidebar shows it.

#include <QDateTime>
#include <QString>

#include <optional>

namespace kippet {

struct WharfenPurchaseScanProgress {
    // Apps this run has finished with, whatever the outcome.
    qint64 completed = 0;
    // `completed` plus the apps still selected, the one being fetched included.
    qint64 total = 0;
    // The app being fetched.
    QString appName;
    qint64 withPurchases = 0;
    qint64 withoutPurchases = 0;
    std::optional<QDateTime> startedAt;

    bool operator==(const WharfenPurchaseScanProgress &) const = default;

    // "Checking purchases 3 of 12 · Name"; the count never passes the total.
    QString title() const;
    // "3 with purchases · 2 without", "2 without purchases", or none.
    std::optional<QString> detail() const;
};

} // namespace kippet
