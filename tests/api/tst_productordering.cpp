/*
 * Checks that products are sorted by name without regard to case or accents, with equal names left
 * in their original order.
 */
#include "api/records/ProductOrdering.h"

#include <QLocale>
#include <QTest>

using namespace kippet;

class TestProductOrdering : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Names that compare equal keep their order; case and accents do not
    // come before the letters.
    void sortIsStableAndIgnoresCase()
    {
        QList<WharfenPromoProduct> products;
        for (const char *name : {"beta", "Alpha", "alpha", "\u00c9clair", "Zebra", "echo", "ALPHA"}) {
            WharfenPromoProduct p;
            p.name = QString::fromUtf8(name);
            // The id records the position before sorting, so the three spellings of "alpha" must
            // come out as 1, 2, 6 to prove that the sort is stable.
            p.id = QString::number(products.size());
            products.append(p);
        }
        sortProductsByName(products);
        QStringList order;
        for (const auto &p : products)
            order.append(p.name + u'#' + p.id);
        QCOMPARE(order, (QStringList{"Alpha#1", "alpha#2", "ALPHA#6", "beta#0", "echo#5", "\u00c9clair#3", "Zebra#4"}));
    }
};

QTEST_GUILESS_MAIN(TestProductOrdering)
#include "tst_productordering.moc"
