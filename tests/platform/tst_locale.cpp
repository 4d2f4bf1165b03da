/*
 * Checks how numbers, money and dates are written as text and read back for a given locale. The
 * table-driven tests pair a data function with a test function of the same name, and each row
 * passes its locale id explicitly. The other tests leave the id out in places, so the formatters
 * fall back on QLocale's default, which is state shared by the whole process. That default is
 * therefore set to en_US before each test and put back to the C locale at the end.
 */
#include "platform/locale/LocaleFormat.h"

#include <QLocale>
#include <QTest>

using namespace kippet::locale;

// ICU writes a no-break space (U+00A0) before the euro sign in German and a
// narrow no-break space (U+202F) before AM/PM in English.
static const QString nbsp = QString(QChar(0x00A0));

class TestLocale : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so a test that changes the
    // default locale cannot affect the next one.
    void init() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

    void currencyTexts_data()
    {
        QTest::addColumn<QByteArray>("localeId");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dollars") << QByteArray("en_US") << 4.5 << "USD" << "$4.50";
        QTest::newRow("grouping") << QByteArray("en_US") << 1234.5 << "USD" << "$1,234.50";
        QTest::newRow("yen has no cents") << QByteArray("en_US") << 1200.0 << "JPY" << QString::fromUtf8("¥1,200");
        // Three fraction digits turn 1.5 into 1.500, and the code KWD stands in for a symbol, with
        // a no-break space after it.
        QTest::newRow("dinar has three digits") << QByteArray("en_US") << 1.5 << "KWD" << "KWD" + nbsp + "1.500";
        QTest::newRow("euro in German") << QByteArray("de_DE") << 4.5 << "EUR" << "4,50" + nbsp + QString::fromUtf8("€");
    }
    void currencyTexts()
    {
        QFETCH(QByteArray, localeId);
        QFETCH(double, amount);
        QFETCH(QString, currency);
        QFETCH(QString, expected);
        // Both digit limits are left empty here, so the currency decides: two digits for USD and
        // EUR, none for JPY, three for KWD.
        QCOMPARE(formatCurrency(amount, currency, {}, {}, localeId), expected);
    }

    void fractionDigitsAndLocaleCurrency()
    {
        QCOMPARE(currencyFractionDigits("USD"), 2);
        QCOMPARE(currencyFractionDigits("JPY"), 0);
        QCOMPARE(currencyFractionDigits("KWD"), 3);
        // A text that is no currency code yields two digits instead of an error.
        QCOMPARE(currencyFractionDigits("not a code"), 2);
        QCOMPARE(localeCurrencyCode("en_US"), QStringLiteral("USD"));
        QCOMPARE(localeCurrencyCode("de_DE"), QStringLiteral("EUR"));
        // Zero to two digits: "$0" for nothing.
        QCOMPARE(formatCurrency(0, "USD", 0, 2), QStringLiteral("$0"));
        QCOMPARE(formatDecimal(4.5, 0, 2), QStringLiteral("4.5"));
        // The upper limit rounds: 4.567 becomes 4.57, while 4.5 above gets no padding because the
        // lower limit is zero.
        QCOMPARE(formatDecimal(4.567, 0, 2), QStringLiteral("4.57"));
        QCOMPARE(formatInteger(1234567), QStringLiteral("1,234,567"));
    }

    void followsTheCurrentLocale()
    {
        QCOMPARE(formatDecimal(1234.5, 0, 2), QStringLiteral("1,234.5"));
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        QCOMPARE(currentLocaleId(), QByteArray("de_DE"));
        QCOMPARE(formatDecimal(1234.5, 0, 2), QStringLiteral("1.234,5"));
        // Counts follow a change of locale too, and back again.
        QCOMPARE(formatInteger(1234567), QStringLiteral("1.234.567"));
        // An id passed in counts for that call only; the next line, without one, is German again.
        QCOMPARE(formatInteger(1234567, "en_US"), QStringLiteral("1,234,567"));
        QCOMPARE(formatInteger(7654321), QStringLiteral("7.654.321"));
        QLocale::setDefault(QLocale::c());
        // ICU's name for the plain C locale is en_US_POSIX, so the id is not simply "C".
        QCOMPARE(currentLocaleId(), QByteArray("en_US_POSIX"));
    }

    void readsWholeTextsOnly_data()
    {
        QTest::addColumn<QByteArray>("localeId");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("currencyStyle");
        QTest::addColumn<double>("expected"); // -1: none
        QTest::newRow("dollar amount") << QByteArray("en_US") << "$4.99" << true << 4.99;
        QTest::newRow("euro amount in German") << QByteArray("de_DE") << "4,99" + nbsp + QString::fromUtf8("€") << true << 4.99;
        QTest::newRow("thousands comma") << QByteArray("en_US") << "1,234.5" << false << 1234.5;
        QTest::newRow("decimal comma") << QByteArray("de_DE") << "4,5" << false << 4.5;
        // The number in front is not accepted by itself: a text with anything left over gives no
        // value.
        QTest::newRow("trailing letters") << QByteArray("en_US") << "4.5abc" << false << -1.0;
        QTest::newRow("letters") << QByteArray("en_US") << "abc" << false << -1.0;
        QTest::newRow("empty") << QByteArray("en_US") << "" << true << -1.0;
    }
    void readsWholeTextsOnly()
    {
        QFETCH(QByteArray, localeId);
        QFETCH(QString, text);
        QFETCH(bool, currencyStyle);
        QFETCH(double, expected);
        const auto value = currencyStyle ? parseCurrency(text, localeId) : parseDecimal(text, localeId);
        // A negative expectation stands for an empty result, so no row can ask for a negative
        // amount.
        if (expected < 0)
            QVERIFY(!value);
        else
            QCOMPARE(value, expected);
    }

    void abbreviatedDatesInAZone()
    {
        // On that day Pacific time is eight hours behind UTC, so 03:00 on 7 March is 19:00 on 6
        // March, and both the date and the hour depend on the zone.
        const QTimeZone pacific("America/Los_Angeles");
        // 2025-03-07 03:00 UTC is still 6 March in Pacific time.
        const QDateTime instant(QDate(2025, 3, 7), QTime(3, 0), QTimeZone::utc());
        QCOMPARE(formatDateTime(instant, pacific, DateStyle::abbreviated, TimeStyle::none), QStringLiteral("Mar 6, 2025"));
        QCOMPARE(formatDateTime(instant, QTimeZone::utc(), DateStyle::abbreviated, TimeStyle::none),
                 QStringLiteral("Mar 7, 2025"));
        QCOMPARE(formatDateTime(instant, pacific, DateStyle::none, TimeStyle::shortened),
                 QString("7:00") + QChar(0x202F) + "PM");
        QCOMPARE(formatDateTime(instant, pacific, DateStyle::abbreviated, TimeStyle::none, "de_DE"),
                 QString::fromUtf8("6. März 2025"));
    }
};

QTEST_GUILESS_MAIN(TestLocale)
#include "tst_locale.moc"
