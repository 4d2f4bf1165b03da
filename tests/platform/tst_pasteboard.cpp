#include "platform/clipboard/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace kippet;

class PasteboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The written text replaces what was there and reads back exactly,
    // line breaks and non-Latin text included.
    void writeReplacesAndReadsBack()
    {
        auto pasteboard = systemPasteboard();
        QVERIFY(pasteboard->writeText(QStringLiteral("first")));
        const QString message = QStringLiteral("Code: ÄB12\nhttps://apps.apple.com/redeem?code=ÄB12\n\n日本");
        QVERIFY(pasteboard->writeText(message));
        QCOMPARE(QGuiApplication::clipboard()->text(), message);
    }
};

QTEST_MAIN(PasteboardTest)
#include "tst_pasteboard.moc"
