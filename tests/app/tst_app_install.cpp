// The installed tree: binary, plug-in in its own folder under the library
// folder, desktop entry, icon and AppStream metadata, the last two files
// accepted by the desktop's own validators.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Installs the build tree into a temporary prefix with cmake and checks what lands there, so the
// install rules are tested and not just the build folder. The single slot works in stages, each
// needing the one before: the install has to succeed, then the files are looked up at fixed paths
// under the prefix, then the desktop entry is read as text, and last the external validators run.
// The commands share one helper that returns their output, which becomes the failure message.
class TestAppInstall : public QObject {
    Q_OBJECT
private:
    // Merged channels put error output into the returned text, so a failing check shows what the
    // tool complained about. The exit code is -1 for a crash, for a program that can't start and
    // for one still running after 120 seconds; callers need only compare with 0.
    static QString run(const QString &program, const QStringList &arguments, int *exitCode)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(120000)) {
            *exitCode = -1;
            return QStringLiteral("did not finish");
        }
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAll());
    }

private Q_SLOTS:
    void installedTree()
    {
        QTemporaryDir prefix;
        int code = 0;
        const QString output = run(QStringLiteral("cmake"),
                                   {QStringLiteral("--install"), QStringLiteral(KIPPET_BUILD_TREE),
                                    QStringLiteral("--prefix"), prefix.path()},
                                   &code);
        QVERIFY2(code == 0, qPrintable(output));
        const QDir root(prefix.path());
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("bin/wharfen-kippet"))).isExecutable());
        // The plug-in sits in a folder of its own, never beside a shared bin.
        QDir libraries(root.filePath(QStringLiteral("lib")));
        // Covers both library layouts: lib/<sub>/wharfen-kippet/plugins, as with a multiarch
        // folder, and lib/wharfen-kippet/plugins. A folder that doesn't exist lists as empty, so
        // the two lookups add up to exactly one file whichever layout the install chose.
        QStringList plugins;
        for (const QString &sub : libraries.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &name : QDir(libraries.filePath(sub + QStringLiteral("/wharfen-kippet/plugins")))
                                           .entryList(QDir::Files))
                plugins.append(sub + u'/' + name);
        for (const QString &name : QDir(libraries.filePath(QStringLiteral("wharfen-kippet/plugins"))).entryList(QDir::Files))
            plugins.append(name);
        QCOMPARE(plugins.size(), 1);
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("bin/plugins"))));

        const QString desktop = root.filePath(QStringLiteral("share/applications/wharfen-kippet.desktop"));
        const QString icon = root.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/wharfen-kippet.svg"));
        const QString metainfo = root.filePath(QStringLiteral("share/metainfo/wharfen-kippet.metainfo.xml"));
        QVERIFY(QFile::exists(icon));
        QFile entry(desktop);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The newlines on both sides make this match a whole line, so a longer icon name or a
        // commented-out key doesn't pass.
        QVERIFY(text.contains(QStringLiteral("\nIcon=wharfen-kippet\n")));
        QVERIFY(text.contains(QStringLiteral("x-scheme-handler/wharfen-kippet;")));
        for (const char *type : {"text/csv;", "text/plain;", "application/zip;"})
            QVERIFY2(text.contains(QLatin1String(type)), type);
        QVERIFY(text.contains(QStringLiteral("\nExec=wharfen-kippet %U\n")));

        const QString desktopValidator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        // The skip comes after the file and text checks, so those still count on a machine that
        // lacks either validator.
        if (desktopValidator.isEmpty() || appstream.isEmpty())
            QSKIP("desktop-file-utils and appstream are not installed (scripts/setup-debian.sh)");
        QString result = run(desktopValidator, {desktop}, &code);
        QVERIFY2(code == 0, qPrintable(result));
        result = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, &code);
        QVERIFY2(code == 0, qPrintable(result));
    }
};

QTEST_MAIN(TestAppInstall)
#include "tst_app_install.moc"
