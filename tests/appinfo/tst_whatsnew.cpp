/*
 * Checks the release notes lookup: how a version string is cut down to a key, which versions find
 * an entry, what the 1.0 entry says and how entries compare. The first two tests are table driven:
 * Qt Test runs the _data slot first, then the slot of the same name once for each row, where
 * QFETCH reads the columns. The other tests fetch the 1.0 entry and share no state, so their order
 * doesn't matter. The expected texts are written out here, so a change to the catalog's wording
 * has to be made in both places.
 */
#include "appinfo/WhatsNew.h"
#include "platform/symbols/Symbols.h"

#include <QSet>
#include <QTest>

using namespace kippet::appinfo;

class TestWhatsNew : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalizedVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("key");
        QTest::newRow("1.0") << QStringLiteral("1.0") << QStringLiteral("1.0");
        // Only the first two components count: 1.2.3 gives 1.2, so a patch release shares the
        // notes of its minor release.
        QTest::newRow("1.2.3") << QStringLiteral("1.2.3") << QStringLiteral("1.2");
        QTest::newRow("2") << QStringLiteral("2") << QStringLiteral("2");
        QTest::newRow("1.0.4") << QStringLiteral("1.0.4") << QStringLiteral("1.0");
        // The empty component between the dots is dropped before the first two are taken, which
        // gives 1.5 and not "1.".
        QTest::newRow("1..5") << QStringLiteral("1..5") << QStringLiteral("1.5");
        // QString's == treats null and empty strings as equal, so this row accepts either as the
        // key.
        QTest::newRow("empty") << QString() << QString();
    }
    void normalizedVersions()
    {
        QFETCH(QString, version);
        QFETCH(QString, key);
        QCOMPARE(normalizedVersion(version), key);
    }

    void entryLookup_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("found");
        QTest::newRow("1.0") << QStringLiteral("1.0") << true;
        QTest::newRow("1.0.0") << QStringLiteral("1.0.0") << true;
        QTest::newRow("1.0.7") << QStringLiteral("1.0.7") << true;
        QTest::newRow("1.1") << QStringLiteral("1.1") << false;
        QTest::newRow("2.0") << QStringLiteral("2.0") << false;
        QTest::newRow("missing version") << QStringLiteral("0") << false;
    }
    void entryLookup()
    {
        QFETCH(QString, version);
        QFETCH(bool, found);
        const auto entry = whatsNewEntry(version);
        QCOMPARE(entry.has_value(), found);
        // The entry carries its own key and not the version asked for: a lookup of 1.0.7 comes
        // back as 1.0.
        if (entry)
            QCOMPARE(entry->version, QStringLiteral("1.0"));
    }

    void catalogTexts()
    {
        const auto entry = whatsNewEntry(QStringLiteral("1.0"));
        QVERIFY(entry);
        QCOMPARE(entry->summary,
                 QStringLiteral("Generate, share and hand out App Store promo codes for every app in your Wharfen account."));
        const QStringList titles = {QStringLiteral("Generate in one tap"), QStringLiteral("Follow activation"),
                                    QStringLiteral("Expiry everywhere"),   QStringLiteral("Import Apple CSVs"),
                                    QStringLiteral("Hand out in person"),  QStringLiteral("Work offline"),
                                    QStringLiteral("Send a batch")};
        // QCOMPARE leaves the test on a mismatch, so the loop below can't index past the end of
        // items.
        QCOMPARE(entry->items.size(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            QCOMPARE(entry->items[i].title, titles[i]);
            // The id is the title itself, so two lines with the same title would share an id.
            QCOMPARE(entry->items[i].id(), titles[i]);
            // Every line's symbol can be drawn.
            QVERIFY2(kippet::symbols::isKnown(entry->items[i].symbol), qPrintable(entry->items[i].symbol));
            // Title and detail must stay plain ASCII: a curly apostrophe or a long dash in the
            // catalog fails here.
            for (const QChar c : entry->items[i].title + entry->items[i].detail)
                QVERIFY(c.unicode() < 128);
        }
        QCOMPARE(entry->items[5].detail,
                 QStringLiteral("Codes wait on your device. Handouts sync with Wharfen when you're back online."));
        QCOMPARE(entry->items[0].symbol, QStringLiteral("plus.rectangle.on.rectangle"));
        QCOMPARE(entry->items[6].symbol, QStringLiteral("envelope"));

        // This build's version has its notes.
        QVERIFY(whatsNewEntry(currentShortVersion()));
    }

    void itemsCompareAsAWhole()
    {
        const WhatsNewEntry entry = *whatsNewEntry(QStringLiteral("1.0"));
        WhatsNewEntry reordered = entry;
        // The same items in another order make a different entry, for equality as well as for the
        // hash.
        std::swap(reordered.items[0], reordered.items[1]);
        QVERIFY(entry == *whatsNewEntry(QStringLiteral("1.0.3")));
        QVERIFY(!(entry == reordered));
        // QSet would cope with equal hashes; this check shows that the order of the items feeds
        // into the hash.
        QVERIFY(qHash(entry) != qHash(reordered));
        // Three values go in, but the first and the last are equal, so two remain.
        QSet<WhatsNewEntry> set{entry, reordered, *whatsNewEntry(QStringLiteral("1.0"))};
        QCOMPARE(set.size(), 2);

        WhatsNewItem changed = entry.items[0];
        QVERIFY(changed == entry.items[0]);
        changed.detail += u'!';
        QVERIFY(!(changed == entry.items[0]));
    }
};

QTEST_MAIN(TestWhatsNew)
#include "tst_whatsnew.moc"
