/*
 * Sorts a product list in place by name, using locale-aware collation that ignores case.
 */
#include "api/records/ProductOrdering.h"

#include <QCollator>

#include <algorithm>

namespace kippet {

void sortProductsByName(QList<WharfenPromoProduct> &products)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stability keeps equal names in their incoming order: "Chess" and "chess" compare as 0 and
    // are not swapped.
    std::stable_sort(products.begin(), products.end(),
                     [&collator](const WharfenPromoProduct &a, const WharfenPromoProduct &b) {
                         // Must stay strictly less than; accepting 0 would break the ordering the
                         // sort requires.
                         return collator.compare(a.name, b.name) < 0;
                     });
}

} // namespace kippet
