/*
 * Loads real plug-in libraries through UpdateDriver::load and checks which folders and files yield
 * a driver, and how the update action behaves with and without one. What happened inside a plug-in
 * is read back through Qt properties of its object or an environment variable, because the test
 * shares no class with it. Tests that change modes, owners or links work on a copy in their own
 * temporary folder, so the built fixtures stay as they are.
 */
#include "app/shell/UpdateDriver.h"
#include "plugin/UpdateDriverInterface.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using kippet::app::UpdateDriver;

class UpdateDriverTest : public QObject {
    Q_OBJECT

    static QString fixture(const char *kind) { return QStringLiteral(KIPPET_PLUGIN_FIXTURES_DIR "/") + QLatin1String(kind); }

    // A plug-ins folder (mode 0755) in `temp` holding a copy of the recording
    // driver (mode 0755).
    static QString copiedPlugin(const QTemporaryDir &temp)
    {
        const QString folder = temp.filePath(QStringLiteral("plugins"));
        const QString file = folder + QStringLiteral("/Updrift.so");
        // The modes are set outright because mkpath follows the umask: with 002 the folder would
        // come out as 0775 and even the unchanged copy would be refused. Any failing step gives an
        // empty string, which callers must check.
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0
            || !QFile::copy(fixture("recording") + QStringLiteral("/Updrift.so"), file)
            || ::chmod(QFile::encodeName(file).constData(), 0755) != 0)
            return {};
        return folder;
    }

private Q_SLOTS:
    void unusablePluginLeavesTheCommandDisabled_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("corruptBytes"); // written as Updrift.so when set

        QTest::newRow("no folder") << QString() << QByteArray();
        QTest::newRow("relative folder") << QStringLiteral("plugins") << QByteArray();
        // The temporary folder exists only while the test function runs, so the row carries a
        // marker that is replaced there. With no bytes to write, the folder exists but stays
        // empty.
        QTest::newRow("absent") << QStringLiteral("<temp>") << QByteArray();
        // The literal is split after \x7f because E is a hex digit and would otherwise be read as
        // part of the escape.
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
                // Written under the loader's own file name, so that the refusal comes from the
                // content and not from a file that was not found. Leaving this block closes the
                // file, which flushes it before load runs.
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

    // Code runs in the process only from a regular file in a real folder,
    // both owned by root or this user and writable by no one else.
    void onlyAFileNoOneElseCanWriteIsLoaded_data()
    {
        // A change is either "file" or "folder" with an octal mode, or "link" or "owner" with the
        // thing it applies to. The empty change is the control row: it shows that the copy loads
        // when nothing is altered.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("loads");
        QTest::newRow("as installed") << "" << true;
        QTest::newRow("file writable by group") << "file 0775" << false;
        // 0757 lets others write but not the group, and 0775 above does the reverse, so each of
        // the two rows depends on one bit.
        QTest::newRow("file writable by others") << "file 0757" << false;
        QTest::newRow("folder writable by group") << "folder 0775" << false;
        QTest::newRow("folder writable by others") << "folder 0777" << false;
        QTest::newRow("file reached through a link") << "link file" << false;
        QTest::newRow("folder reached through a link") << "link folder" << false;
        QTest::newRow("file of another user") << "owner file" << false;
        QTest::newRow("folder of another user") << "owner folder" << false;
    }
    void onlyAFileNoOneElseCanWriteIsLoaded()
    {
        QFETCH(QString, change);
        QFETCH(bool, loads);
        if (change.startsWith(QLatin1String("owner")) && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir temp;
        QString folder = copiedPlugin(temp);
        QVERIFY(!folder.isEmpty());
        const QString file = folder + QStringLiteral("/Updrift.so");
        // The word "folder" comes first in the mode rows ("folder 0775") and last in the others
        // ("link folder"), so both ends are looked at.
        const QString target = change.endsWith(QLatin1String("folder")) || change.startsWith(QLatin1String("folder"))
                                   ? folder
                                   : file;
        const QByteArray native = QFile::encodeName(target);
        if (change.startsWith(QLatin1String("file ")) || change.startsWith(QLatin1String("folder "))) {
            // The mode is parsed in base 8: "file 0775" gives "0775", which is 509 in decimal. In
            // base 10 it would set quite different bits.
            QCOMPARE(::chmod(native.constData(), mode_t(change.section(QLatin1Char(' '), 1).toUInt(nullptr, 8))), 0);
        } else if (change.startsWith(QLatin1String("owner"))) {
            // This branch runs only as root, so any id but 0 is neither root nor this user.
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else if (change == QLatin1String("link file")) {
            // The rename frees the name Updrift.so for the link. The link's target is relative and
            // so resolves inside the same folder, to a file whose mode and owner are unchanged;
            // only the link itself can cause the refusal.
            QVERIFY(QFile::rename(file, folder + QStringLiteral("/real.so")));
            QCOMPARE(::symlink("real.so", native.constData()), 0);
        } else if (change == QLatin1String("link folder")) {
            // The real folder keeps its good mode and owner; only the path given to load goes
            // through a link.
            const QString linked = temp.filePath(QStringLiteral("linked"));
            QCOMPARE(::symlink(native.constData(), QFile::encodeName(linked).constData()), 0);
            folder = linked;
        }

        const auto driver = UpdateDriver::load(folder);
        QCOMPARE(bool(driver), loads);
        if (driver) {
            driver->checkForUpdates();
            QCOMPARE(driver->object()->property("calls").toInt(), 1);
        }
    }

    // Qt prefers a variant of a plug-in's file beside it on processors that
    // can run it; such a file was never checked, and must not become the
    // driver.
    void aVariantBesideTheFileIsNotTheDriver()
    {
        QTemporaryDir temp;
        const QString folder = copiedPlugin(temp);
        QVERIFY(!folder.isEmpty());
        QVERIFY(QFile::copy(fixture("variant") + QStringLiteral("/Updrift.so.avx2"), folder + QStringLiteral("/Updrift.so.avx2")));
        // The variant sets this variable from a static initialiser, as soon as its library is
        // loaded. It is cleared first so that a value left in the environment is not taken for a
        // load.
        qunsetenv("KIPPET_FIXTURE_VARIANT_LOADED");

        const auto driver = UpdateDriver::load(folder);
        // Which file Qt picks depends on the processor, so both outcomes are accepted: if the
        // variant was loaded, load must have turned it down.
        if (qEnvironmentVariableIsSet("KIPPET_FIXTURE_VARIANT_LOADED")) {
            QVERIFY(!driver);
        } else {
            // This processor takes the file itself: the recording driver.
            QVERIFY(driver);
            // The variant declares no "calls" property, and reading an undeclared one gives an
            // invalid QVariant, so this tells the two libraries apart.
            QVERIFY(driver->object()->property("calls").isValid());
        }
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
        // The plug-in's counter starts at 0, so two triggers have to give exactly 2; a doubled
        // connection would give 4.
        QCOMPARE(driver->object()->property("calls").toInt(), 2);
        QVERIFY(driver->object()->property("lastSenderWasNull").toBool());
    }

    void theShippedPluginTellsWhereUpdatesComeFrom()
    {
        const auto driver = UpdateDriver::load(QStringLiteral(KIPPET_UPDRIFT_FOLDER));
        QVERIFY(driver);
        driver->checkForUpdates();
        // The plug-in hands back no pointer to its message box, so the box is looked for among the
        // top-level widgets. This needs checkForUpdates to return while the box is still open.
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
