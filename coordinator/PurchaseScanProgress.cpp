/*
 * Turns the counters of a purchase scan into a title and an optional detail text, without changing
 * them.
 */
#include "coordinator/PurchaseScanProgress.h"

#include <QStringList>

#include <algorithm>

namespace kippet {

QString WharfenPurchaseScanProgress::title() const
{
    // The name goes in last, so a "%1" inside it is not taken for a placeholder. With 12 of 12
    // completed, min keeps the count at 12.
    return QStringLiteral("Checking purchases %1 of %2 \u00b7 %3")
        .arg(std::min(completed + 1, total))
        .arg(total)
        .arg(appName);
}

std::optional<QString> WharfenPurchaseScanProgress::detail() const
{
    QStringList parts;
    if (withPurchases >= 1)
        parts.append(QString::number(withPurchases) + QStringLiteral(" with purchases"));
    if (withoutPurchases >= 1)
        parts.append(QString::number(withoutPurchases)
                     + (parts.isEmpty() ? QStringLiteral(" without purchases") : QStringLiteral(" without")));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace kippet
