/*
 * Follows a redemption link from text to a scannable picture. appleRedemptionURL decides whether a
 * link is acceptable for a given code, qrCodeImage turns a URL into an image with one pixel per
 * module, and PromoQRCodeView shows that image or a text note when the link is too long. The link
 * rules run from a table. Image and view are also read back with the external zbarimg tool, and
 * those steps are skipped where it is not installed. Host overrides are global settings, so they
 * are cleared after each test.
 */
#include "library/qr/PromoQRCodeView.h"
#include "library/qr/QRCode.h"
#include "library/links/RedemptionLink.h"
#include "platform/Endpoints.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kippet;

namespace {
// The link is 41 bytes long. The expected image size rests on this: one more byte still fits
// version 3, two more would need a larger code.
const QString kLink = QStringLiteral("https://apps.apple.com/redeem?code=ABC123");

// Decodes the QR code of a PNG with zbarimg; empty when it finds none.
QString decodeWithZbar(const QImage &image, const QString &folder)
{
    // The name is fixed, so a second call with the same folder overwrites the first picture. Calls
    // must follow one another, as they do in viewStyles.
    const QString path = QDir(folder).filePath(QStringLiteral("qr.png"));
    if (!image.save(path, "PNG"))
        return {};
    QProcess zbar;
    // --raw prints the bare data without the "QR-Code:" prefix, and -q suppresses the status
    // messages.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // False both when the program cannot start and after 30 seconds without an end. The empty
    // result then fails the caller's comparison with kLink.
    if (!zbar.waitForFinished(30000))
        return {};
    // zbarimg ends the data with a line break, which would make the comparison with the link fail.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
} // namespace

class TestQR : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test function, also after a failed one, so the host set in hostsAreSettings
    // does not reach later tests.
    void cleanup() { endpoints::clearOverrides(); }

    void linkCheck_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("accepted");
        // Extra query items such as ctx and id are accepted next to the code item.
        const QString offerLink = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=1234&code=ABC123");
        QTest::newRow("plain link") << kLink << "ABC123" << true;
        // Scheme and host are compared without regard to case; the path is not, as the "capital in
        // path" row shows.
        QTest::newRow("capital scheme, mixed-case host") << "HTTPS://Apps.Apple.COM/redeem?code=ABC123" << "ABC123" << true;
        QTest::newRow("lookup host") << "https://itunes.apple.com/redeem?code=ABC123" << "ABC123" << true;
        QTest::newRow("offer-code items") << offerLink << "ABC123" << true;
        // White space around the link is dropped before the check, while the same characters
        // inside it lead to refusal in the rows further down.
        QTest::newRow("spaces and line breaks around") << " \n" + kLink + "\r\n " << "ABC123" << true;
        // The value is percent-decoded before it is compared with the code: %2B gives the plus
        // sign.
        QTest::newRow("encoded code value") << "https://apps.apple.com/redeem?code=A%2BB" << "A+B" << true;
        QTest::newRow("http") << "http://apps.apple.com/redeem?code=ABC123" << "ABC123" << false;
        // The host has to match as a whole; starting with the right name is not enough.
        QTest::newRow("other host") << "https://apps.apple.com.evil.test/redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("port") << "https://apps.apple.com:443/redeem?code=ABC123" << "ABC123" << false;
        // A bare colon carries no port number and is refused all the same, so testing the port
        // number alone would not catch it. The empty user and empty fragment rows hold the same
        // rule for "@" and "#".
        QTest::newRow("empty port") << "https://apps.apple.com:/redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("user") << "https://me@apps.apple.com/redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("user and password") << "https://me:pw@apps.apple.com/redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("empty user") << "https://@apps.apple.com/redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("empty fragment") << kLink + "#" << "ABC123" << false;
        QTest::newRow("fragment") << kLink + "#x" << "ABC123" << false;
        QTest::newRow("trailing slash") << "https://apps.apple.com/redeem/?code=ABC123" << "ABC123" << false;
        QTest::newRow("capital in path") << "https://apps.apple.com/Redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("no query") << "https://apps.apple.com/redeem" << "ABC123" << false;
        // Exactly one code item is allowed, so a repeat is refused even when both values agree.
        QTest::newRow("second code item") << kLink + "&code=ABC123" << "ABC123" << false;
        QTest::newRow("Code item") << "https://apps.apple.com/redeem?Code=ABC123" << "ABC123" << false;
        QTest::newRow("code differs in case") << kLink << "abc123" << false;
        QTest::newRow("code item without value") << "https://apps.apple.com/redeem?code" << "ABC123" << false;
        // The empty value equals the empty code passed in, yet the link is refused: a code must
        // not be empty.
        QTest::newRow("empty code") << "https://apps.apple.com/redeem?code=" << "" << false;
        // The item after the tab keeps the tab in the middle, where trimming the ends cannot
        // remove it.
        QTest::newRow("tab inside") << "https://apps.apple.com/redeem?code=ABC123\t" + QString("&x=1") << "ABC123" << false;
        QTest::newRow("line break inside") << "https://apps.apple.com/re\ndeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("zero-width space inside") << "https://apps.apple.com/redeem?code=ABC" + QString(QChar(0x200B)) + "123"
                                                 << "ABC123" << false;
        QTest::newRow("not a link") << "apps.apple.com/redeem?code=ABC123" << "ABC123" << false;
        QTest::newRow("empty") << "" << "ABC123" << false;
        QTest::newRow("raw space") << "https://apps.apple.com/redeem?code=AB C" << "AB C" << false;
        QTest::newRow("raw non-ASCII") << QString::fromUtf8("https://apps.apple.com/redeem?code=ä") << QString::fromUtf8("ä") << false;
        // %C3%A4 is the UTF-8 encoding of ä. The encoded form is accepted, the raw letter in the
        // row above is not.
        QTest::newRow("encoded non-ASCII") << "https://apps.apple.com/redeem?code=%C3%A4" << QString::fromUtf8("ä") << true;
        QTest::newRow("lone percent") << "https://apps.apple.com/redeem?code=A%" << "A%" << false;
        // Form decoding would turn the plus into a space and the comparison with the code would
        // fail.
        QTest::newRow("plus stays plus") << "https://apps.apple.com/redeem?code=A+B" << "A+B" << true;
        // Parsers differ on whether a backslash ends the host, so one of them could read evil.test
        // as the host here.
        QTest::newRow("backslash before host") << "https://apps.apple.com\\@evil.test/redeem?code=A" << "A" << false;
        // The prefix has 46 characters, so 2002 letters bring the link to exactly 2,048 bytes, the
        // longest accepted, and one more goes over. All of it is ASCII, so characters and bytes
        // count the same.
        const QString prefix = "https://apps.apple.com/redeem?code=ABC123&pad=";
        QTest::newRow("2,048 bytes") << prefix + QString(2048 - prefix.size(), u'a') << "ABC123" << true;
        QTest::newRow("2,049 bytes") << prefix + QString(2049 - prefix.size(), u'a') << "ABC123" << false;
    }
    void linkCheck()
    {
        QFETCH(QString, link);
        QFETCH(QString, code);
        QFETCH(bool, accepted);
        QCOMPARE(appleRedemptionURL(link, code).has_value(), accepted);
    }

    void hostsAreSettings()
    {
        // The override replaces the lookup host instead of adding one: itunes.apple.com is refused
        // from here on, while apps.apple.com is unaffected.
        endpoints::setOverride(endpoints::lookupHostKey, "lookup.test");
        QVERIFY(appleRedemptionURL("https://LOOKUP.test/redeem?code=X", "X"));
        QVERIFY(!appleRedemptionURL("https://itunes.apple.com/redeem?code=X", "X"));
        QVERIFY(appleRedemptionURL("https://apps.apple.com/redeem?code=X", "X"));
    }

    void controlCharacters()
    {
        QVERIFY(!containsControlCharacter(u"plain text é"));
        QVERIFY(containsControlCharacter(u"a\u200Fb")); // right-to-left mark (Cf)
        QVERIFY(containsControlCharacter(u"\u0085"));   // next line (Cc)
        // In UTF-16 this character is a surrogate pair, so the check has to join both halves;
        // neither half alone has the category Cf.
        QVERIFY(containsControlCharacter(QString::fromUcs4(U"\U000E0001"))); // language tag, outside the BMP (Cf)
    }

    void imageHasOnePixelPerModuleAndDecodes()
    {
        const auto image = qrCodeImage(QUrl(kLink));
        QVERIFY(image);
        // Version 3 at level M holds 42 bytes: 29 modules and a quiet zone of 4.
        QCOMPARE(image->size(), QSize(37, 37));
        QCOMPARE(qGray(image->pixel(0, 0)), 255);
        QCOMPARE(qGray(image->pixel(4, 4)), 0); // finder pattern corner
        // In byte mode the largest QR version holds 2,331 bytes at level M, so this link gives no
        // image.
        QVERIFY(!qrCodeImage(QUrl("https://apps.apple.com/redeem?code=" + QString(3000, u'A'))));

        // QSKIP leaves the function, so the size and pixel checks stand before it and run on
        // machines without the tool.
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg is not installed");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The fast mode copies pixels without blending. Each module becomes a sharp 8 by 8 block,
        // and 37 modules give 296 pixels.
        const QImage scaled = image->scaled(image->size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QCOMPARE(decodeWithZbar(scaled, folder.path()), kLink);
    }

    void viewStyles()
    {
        PromoQRCodeView plain(QUrl(kLink), false);
        plain.resize(600, 400);
        plain.show();
        // Positions and sizes are read below, so the window has to be on screen and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QVERIFY(plain.showsCode());
        QVERIFY(plain.content()->width() <= PromoQRCodeView::maximumContentWidth);
        QVERIFY(plain.content()->width() >= 200);
        QCOMPARE(plain.content()->accessibleName(), QStringLiteral("QR code for the App Store redemption link"));
        // Centred.
        QVERIFY(qAbs(plain.content()->geometry().center().x() - plain.rect().center().x()) <= 1);
        QVERIFY(!plain.content()->graphicsEffect());

        PromoQRCodeView framed(QUrl(kLink), true);
        framed.resize(600, 400);
        framed.show();
        QVERIFY(QTest::qWaitForWindowExposed(&framed));
        QVERIFY(framed.content()->width() <= PromoQRCodeView::maximumContentWidth);
        QVERIFY(framed.content()->graphicsEffect()); // the shadow
        const QImage card = framed.content()->grab().toImage();
        // White card padding inside the border, then the code.
        QCOMPARE(card.pixelColor(card.width() / 2, 10), QColor(Qt::white));

        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg is not installed");
        QTemporaryDir folder;
        // The grabbed widget is decoded at its display size, so this also shows that the view
        // draws the code large enough to be read.
        QCOMPARE(decodeWithZbar(plain.content()->grab().toImage(), folder.path()), kLink);
        QCOMPARE(decodeWithZbar(card, folder.path()), kLink);
    }

    void viewWithoutCodeShowsTheNote()
    {
        // The same oversized link that gives no image above. The frame is requested, but the view
        // still has to fall back to the note.
        PromoQRCodeView view(QUrl("https://apps.apple.com/redeem?code=" + QString(3000, u'A')), true);
        QVERIFY(!view.showsCode());
        const auto labels = view.findChildren<QLabel *>();
        bool found = false;
        // The text and the plain-text format have to belong to the same label, so both are tested
        // together for each one.
        for (const QLabel *label : labels)
            found = found || (label->text() == u"QR code unavailable. Copy the redemption link instead."
                              && label->textFormat() == Qt::PlainText);
        QVERIFY(found);
        // The view is not shown in this test, so the limit on the width is checked instead of a
        // laid-out width.
        QVERIFY(view.content()->maximumWidth() <= PromoQRCodeView::maximumContentWidth);
    }
};

// Widgets need a QApplication, which the GUI-less main does not create.
QTEST_MAIN(TestQR)
#include "tst_qr.moc"
