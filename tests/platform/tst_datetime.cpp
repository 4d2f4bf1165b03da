/*
 * Checks reading and writing of internet date-times, conversion to and from seconds counted from a
 * reference date, and the form of generated identifiers. Parsing is strict and table-driven: a
 * text is either accepted whole, down to the millisecond, or gives no value. The other tests
 * mostly go there and back, so a loss in either direction shows up.
 */
#include "platform/Uuid.h"
#include "platform/time/DateTime.h"

#include <QTest>

using namespace kippet;

class TestDateTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesInternetDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("msecs"); // -1: not a date
        QTest::newRow("utc") << "2025-03-07T18:30:00Z" << 1741372200000LL;
        QTest::newRow("fraction") << "2025-03-07T18:30:00.125Z" << 1741372200125LL;
        // Digits past the millisecond are cut off, not rounded: .123456789 becomes 123 ms.
        QTest::newRow("long fraction truncated") << "2025-03-07T18:30:00.123456789Z" << 1741372200123LL;
        // 10:30 at eight hours behind UTC is 18:30 UTC, the same instant as the first row.
        QTest::newRow("offset") << "2025-03-07T10:30:00-08:00" << 1741372200000LL;
        QTest::newRow("no zone") << "2025-03-07T18:30:00" << -1LL;
        QTest::newRow("offset without colon") << "2025-03-07T10:30:00-0800" << -1LL;
        QTest::newRow("space for T") << "2025-03-07 18:30:00Z" << -1LL;
        QTest::newRow("no seconds") << "2025-03-07T18:30Z" << -1LL;
        QTest::newRow("empty fraction") << "2025-03-07T18:30:00.Z" << -1LL;
        QTest::newRow("invalid day") << "2025-02-30T18:30:00Z" << -1LL;
        QTest::newRow("trailing space") << "2025-03-07T18:30:00Z " << -1LL;
        QTest::newRow("date only") << "2025-03-07" << -1LL;
    }
    void parsesInternetDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msecs);
        const auto parsed = datetime::parseInternetDateTime(text);
        // Every negative number counts as "not a date", so a row for a time before 1970 would need
        // another marker.
        if (msecs < 0) {
            QVERIFY(!parsed.has_value());
        } else {
            QVERIFY(parsed.has_value());
            QCOMPARE(parsed->toMSecsSinceEpoch(), msecs);
        }
    }

    void writesAndRoundTrips()
    {
        const QDateTime d = QDateTime::fromMSecsSinceEpoch(1741372200125LL, Qt::UTC);
        // By default the 125 ms are left out of the text, which is why the round trip below asks
        // for the fraction.
        QCOMPARE(datetime::formatInternetDateTime(d), QStringLiteral("2025-03-07T18:30:00Z"));
        QCOMPARE(datetime::formatInternetDateTime(d, true), QStringLiteral("2025-03-07T18:30:00.125Z"));
        QCOMPARE(*datetime::parseInternetDateTime(datetime::formatInternetDateTime(d, true)), d);
        // The reference date is the zero point of the scale.
        QCOMPARE(datetime::toReferenceSeconds(datetime::referenceDate()), 0.0);
        QCOMPARE(datetime::fromReferenceSeconds(datetime::toReferenceSeconds(d)), d);
        // The farthest dates saved records hold (year 0 and year 4001) still read.
        for (const double seconds : {-63114076800.0, 63113904000.0})
            QCOMPARE(datetime::toReferenceSeconds(datetime::fromReferenceSeconds(seconds)), seconds);
    }

    void uuidText()
    {
        const QString id = uuid::newId();
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());
        QVERIFY(uuid::isUuidText(id));
        QVERIFY(uuid::isUuidText(id.toLower()));
        // QUuid's own text form has braces; here they are refused, as is a text without hyphens.
        QVERIFY(!uuid::isUuidText(QLatin1Char('{') + id + QLatin1Char('}')));
        QVERIFY(!uuid::isUuidText(QString(id).remove(QLatin1Char('-'))));
        // G is not a hexadecimal digit, so the right length and hyphens alone are not enough.
        QVERIFY(!uuid::isUuidText(QString(id).replace(0, 1, QLatin1Char('G'))));
        const QString compact = uuid::newCompactLowerId();
        // 36 characters less the four hyphens leave 32.
        QCOMPARE(compact.size(), 32);
        QCOMPARE(compact, compact.toLower());
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
