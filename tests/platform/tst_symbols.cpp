/*
 * Checks the symbol table and its drawing against the installed icon font: known names have to
 * resolve to glyphs the font holds, an unknown name has to give null results and blank pixels, and
 * a drawn symbol has to sit centred in the colour asked for. Qt Test runs initTestCase first and
 * skips the other functions when it fails, so a missing font shows up as one message. The drawing
 * tests paint into transparent images and read single pixels back.
 */
#include "platform/symbols/Symbols.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTest>

using namespace kippet;

class TestSymbols : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (symbols::fontFamily().isEmpty())
            QFAIL("the Material Design Icons font is not installed (scripts/setup-debian.sh)");
    }

    void everyNameMapsToAGlyphOfTheFont()
    {
        const QStringList names = symbols::knownNames();
        // Without a lower bound the loop below would also pass on an empty table.
        QVERIFY(names.size() > 50);
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(names, sorted); // the table is searched by halves
        const QRawFont raw = QRawFont::fromFont(symbols::iconFont(32));
        QVERIFY(raw.isValid());
        for (const QString &name : names) {
            // A failed QVERIFY2 returns from the function, so the dereference on the next line is
            // reached only with a value.
            const auto point = symbols::codePoint(name);
            QVERIFY2(point, qPrintable(name));
            QVERIFY2(raw.supportsCharacter(uint(*point)), qPrintable(name));
        }
    }

    void namesTheKitAndScreensUse()
    {
        for (const char *name : {"minus", "plus", "ticket", "qrcode", "doc.on.doc", "checkmark", "sparkles",
                                 "arrow.down.app", "square.and.arrow.down.fill", "exclamationmark.triangle.fill",
                                 "laptopcomputer", "chevron.right", "square.and.arrow.up"})
            QVERIFY2(symbols::isKnown(QString::fromLatin1(name)), name);
        QCOMPARE(symbols::glyphName(u"doc.on.doc"), QStringLiteral("content-copy"));
    }

    void unknownNamesDrawNothing()
    {
        QVERIFY(!symbols::codePoint(u"no.such.symbol"));
        QVERIFY(!symbols::isKnown(u""));
        QVERIFY(symbols::icon(u"no.such.symbol", Qt::black).isNull());
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        symbols::paint(painter, QRectF(0, 0, 40, 40), u"no.such.symbol", Qt::red);
        symbols::paint(painter, QRectF(0, 0, 0, 40), u"plus", Qt::red); // empty rect
        // Painting has to end before the pixels are read back.
        painter.end();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }

    void drawsCentredInItsColour()
    {
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        symbols::paint(painter, QRectF(0, 0, 48, 48), u"plus", QColor(0x2486FD));
        painter.end();
        // The plus crosses the centre and leaves the corners empty.
        QCOMPARE(image.pixelColor(24, 24).rgb(), QColor(0x2486FD).rgb());
        // (1, 1) and (46, 46) mirror each other in a 48 pixel square, since 47 - 1 = 46.
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(image.pixel(46, 46)), 0);

        const QIcon icon = symbols::icon(u"plus", Qt::black);
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(32, 32).toImage().pixelColor(16, 16).rgb(), QColor(Qt::black).rgb());
    }
};

QTEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
