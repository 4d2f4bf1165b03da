#pragma once

// The order in which live apps are listed and worked through by name.

#include "api/records/LiveAppRecords.h"

#include <QList>

namespace kippet {

// Sorts by `name` in the user's locale, ignoring letter case, ascending;
// apps with equal names keep their order.
void sortProductsByName(QList<WharfenPromoProduct> &products);

} // namespace kippet
