// Outside text as the window shows it: control characters and bidi controls
// dropped, right-to-left text isolated, long text cut; tooltips that show
// any text as it stands.

#include "kit/OutsideText.h"

#include <QTest>
#include <QTextDocument>

using namespace kippet::kit;

namespace {

const QString fsi = QStringLiteral("\u2068");
const QString pdi = QStringLiteral("\u2069");

} // namespace

class TestOutsideText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void displayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain name") << "Spring Offer (2) <b>" << "Spring Offer (2) <b>";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("line breaks and tabs") << "a\nb\r\nc\td" << "a b  c d";
        QTest::newRow("other controls") << QStringLiteral("a\u0000b\u001Bc\u007Fd\u0085e") << "abcde";
        QTest::newRow("override and isolates") << QStringLiteral("ab\u202Ecd\u2066e\u2069f\u202C") << "abcdef";
        QTest::newRow("right to left") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2") << fsi + QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2") + pdi;
        QTest::newRow("emoji kept whole") << QStringLiteral("\U0001F600 app\u200D") << QStringLiteral("\U0001F600 app\u200D");
        QTest::newRow("at the limit") << QString(300, u'x') << QString(300, u'x');
        QTest::newRow("past the limit") << QString(301, u'x') << QString(300, u'x') + QStringLiteral("\u2026");
        QTest::newRow("a million") << QString(1000000, u'y') << QString(300, u'y') + QStringLiteral("\u2026");
        QTest::newRow("cut between two-unit characters")
            << QString(299, u'x') + QStringLiteral("\U0001F600\U0001F600")
            << QString(299, u'x') + QStringLiteral("\U0001F600\u2026");
    }
    void displayText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(outsideDisplayText(text), shown);
    }

    // A tooltip with markup in it shows that markup as text: Qt lays it out
    // as rich text, which gives back exactly the text.
    void toolTipsShowTheTextAsItIs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "codes/KPX-zero <img src=\"&#47;dev&#47;zero\">.csv";
        QTest::newRow("bold") << "<b>Bold</b> & friends";
        QTest::newRow("plain") << "Spring";
        QTest::newRow("entity") << "&lt;b&gt;";
    }
    void toolTipsShowTheTextAsItIs()
    {
        QFETCH(QString, text);
        const QString tip = plainToolTip(text);
        QVERIFY(Qt::mightBeRichText(tip));
        QVERIFY(!tip.contains(QLatin1String("<img")) && !tip.contains(QLatin1String("<b>")));
        QTextDocument document;
        document.setHtml(tip);
        QCOMPARE(document.toPlainText(), text);
        QCOMPARE(plainToolTip(QString()), QString());
    }
};

QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
