#include "app/shell/UpdateDriver.h"
#include "plugin/UpdateDriverInterface.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using kippet::app::UpdateDriver;

class UpdateDriverTest : public QObject {
    Q_OBJECT

    static QString fixture(const char *kind) { return QStringLiteral(KIPPET_PLUGIN_FIXTURES_DIR "/") + QLatin1String(kind); }

private Q_SLOTS:
    void unusablePluginLeavesTheCommandDisabled_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("corruptBytes"); // written as Updrift.so when set

        QTest::newRow("no folder") << QString() << QByteArray();
        QTest::newRow("relative folder") << QStringLiteral("plugins") << QByteArray();
        QTest::newRow("absent") << QStringLiteral("<temp>") << QByteArray();
        QTest::newRow("corrupt file") << QStringLiteral("<temp>") << QByteArray("\x7f" "ELF this is not a library");
        QTest::newRow("foreign interface") << fixture("foreign") << QByteArray();
        QTest::newRow("no action") << fixture("silent") << QByteArray();
    }

    void unusablePluginLeavesTheCommandDisabled()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, corruptBytes);
        QTemporaryDir temp;
        if (folder == QStringLiteral("<temp>")) {
            folder = temp.path();
            if (!corruptBytes.isEmpty()) {
                QFile file(QDir(folder).filePath(QString::fromLatin1(kippet::updatedriver::fileName)));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(corruptBytes);
            }
        }
        const auto driver = UpdateDriver::load(folder);
        QVERIFY(!driver);
        QObject owner;
        QAction *action = kippet::app::makeCheckForUpdatesAction(driver.get(), &owner);
        QVERIFY(!action->isEnabled());
        action->trigger(); // does nothing, and does not crash
    }

    void theActionReachesThePluginOncePerCommand()
    {
        const auto driver = UpdateDriver::load(fixture("recording"));
        QVERIFY(driver);
        QObject owner;
        QAction *action = kippet::app::makeCheckForUpdatesAction(driver.get(), &owner);
        QVERIFY(action->isEnabled());
        QCOMPARE(action->text(), QStringLiteral("Check for Updates…"));
        action->trigger();
        action->trigger();
        QCOMPARE(driver->object()->property("calls").toInt(), 2);
        QVERIFY(driver->object()->property("lastSenderWasNull").toBool());
    }

    void theShippedPluginTellsWhereUpdatesComeFrom()
    {
        const auto driver = UpdateDriver::load(QStringLiteral(KIPPET_UPDRIFT_FOLDER));
        QVERIFY(driver);
        driver->checkForUpdates();
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<QMessageBox *>(widget))
                box = candidate;
        }
        QVERIFY(box);
        QVERIFY(box->text().contains(QStringLiteral("package manager")));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->close();
    }
};

QTEST_MAIN(UpdateDriverTest)
#include "tst_updatedriver.moc"
