/*
 * Checks the files that hold state on disk, and the cancellable sleep. The file tests work on real
 * folders and look at the outcome with plain system calls, so modes, links and leftovers are seen
 * as the system has them. The refusal tests plant something at a path, run one operation and
 * compare the POSIX code of the PlatformError, then check that what was planted is unharmed. The
 * last test drives coroutines, which advance only while the event loop runs.
 */
#include "platform/async/Cancellation.h"
#include "platform/storage/StateFile.h"
#include "platform/store/ModelContainer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kippet;
using namespace std::chrono_literals;

class TestStateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesAtomicallyWithPrivateModes()
    {
        QTemporaryDir dir;
        // Neither "a" nor "a/b" exists yet, so the call has to make the whole chain; the mode is
        // checked on the last folder.
        const QString folder = dir.filePath(QStringLiteral("a/b"));
        statefile::ensurePrivateFolder(folder);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        const QString path = folder + QStringLiteral("/state.json");
        statefile::writeAtomically(path, "first");
        statefile::writeAtomically(path, "second");
        QCOMPARE(statefile::readBounded(path, 100), QByteArray("second"));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        // Hidden files are listed because temporaries start with a dot and would otherwise be
        // missed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left behind
    }

    void failedWriteKeepsOldContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        statefile::writeAtomically(path, "old");
        // The folder loses its write permission, not the file: replacing a file by rename needs a
        // new name in the folder, whatever the mode of the old file.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        if (::geteuid() != 0) // root writes anyway
            QVERIFY_THROWS_EXCEPTION(PlatformError, statefile::writeAtomically(path, "new"));
        // Write permission comes back before the next check, which returns at once when it fails;
        // the temporary folder could not be removed without it.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() != 0)
            QCOMPARE(statefile::readBounded(path, 100), QByteArray("old"));
    }

    void readsWithinItsLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        statefile::writeAtomically(path, QByteArray(10, 'x'));
        QCOMPARE(statefile::readBounded(path, 10).size(), 10);
        // The limit is inclusive: ten bytes pass with a limit of 10 and throw with 9, instead of
        // being cut short.
        QVERIFY_THROWS_EXCEPTION(statefile::TooLargeError, statefile::readBounded(path, 9));
        try {
            statefile::readBounded(dir.filePath(QStringLiteral("missing")), 10);
            QFAIL("read a missing file");
        } catch (const PlatformError &e) {
            QVERIFY(e.is(PlatformError::posixDomain, ENOENT));
        }
        statefile::removeFile(path);
        statefile::removeFile(path); // missing is fine
    }

    // Whatever someone else may have put at a state path is left alone: a
    // link is never followed, and nothing but a regular file is read (a pipe
    // would hold the read forever).
    void refusesLinksAndOtherFiles_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("planted");
        QTest::addColumn<int>("error");
        QTest::newRow("read a pipe") << "read" << "fifo" << EINVAL;
        QTest::newRow("read through a link") << "read" << "link" << ELOOP;
        QTest::newRow("write through a link") << "write" << "link" << ELOOP;
        QTest::newRow("write through a dangling link") << "write" << "dangling link" << ELOOP;
        // Creation reports EEXIST, not ELOOP, since for an exclusive create the link itself
        // already takes the name.
        QTest::newRow("create through a dangling link") << "create" << "dangling link" << EEXIST;
    }
    void refusesLinksAndOtherFiles()
    {
        QFETCH(QString, operation);
        QFETCH(QString, planted);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        // No one writes to this pipe, so an ordinary blocking open would wait here and the test
        // would hang instead of failing.
        if (planted == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(target, path));
        // The target gets known content, so a write that went through the link would show up as
        // "ours". In the dangling rows it stays absent.
        if (planted == u"link")
            statefile::writeAtomically(target, "theirs");
        try {
            if (operation == u"read")
                statefile::readBounded(path, 100);
            else if (operation == u"write")
                statefile::writeAtomically(path, "ours");
            else
                statefile::createPrivateFile(path);
            QFAIL("went through");
        } catch (const PlatformError &e) {
            QCOMPARE(e.domain(), PlatformError::posixDomain);
            QCOMPARE(e.code(), error);
        }
        if (planted != u"fifo") {
            QVERIFY(statefile::isSymbolicLink(path));
            // In the dangling rows a target that exists now would have been made through the link.
            QCOMPARE(QFile::exists(target), planted == u"link");
            if (planted == u"link") {
                QCOMPARE(statefile::readBounded(target, 100), QByteArray("theirs"));
                // A file of the system may be read through a link when asked.
                QCOMPARE(statefile::readBounded(path, 100, statefile::Links::follow), QByteArray("theirs"));
            }
        }
    }

    // A state folder is used only as itself and only while others cannot
    // write to it: a link is refused, a loose folder of ours is narrowed,
    // anyone else's loose folder is refused.
    void stateFolderIsPrivate_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<int>("error"); // 0: accepted
        QTest::addColumn<unsigned>("modeAfter");
        // The mode is read with stat, which follows links, so 0777 here is the target's: the
        // refusal must not have narrowed it. The 0 in the next row skips the check, as there is no
        // target to look at.
        QTest::newRow("link to a folder") << "link" << ELOOP << 0777u;
        QTest::newRow("dangling link") << "dangling link" << ELOOP << 0u;
        QTest::newRow("a file") << "file" << ENOTDIR << 0600u;
        QTest::newRow("ours, world-writable") << "0777" << 0 << 0700u;
        QTest::newRow("ours, group-writable") << "0770" << 0 << 0700u;
        // Others may read this folder but not write to it, so it is accepted as it is and stays
        // 0755.
        QTest::newRow("ours, readable by all") << "0755" << 0 << 0755u;
        QTest::newRow("another user's, world-writable") << "other 0777" << EPERM << 0777u;
    }
    void stateFolderIsPrivate()
    {
        QFETCH(QString, planted);
        QFETCH(int, error);
        QFETCH(unsigned, modeAfter);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state"));
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        const QByteArray native = QFile::encodeName(path);
        // Matches both "link" and "dangling link"; only the first gets a target folder.
        if (planted.contains(u"link")) {
            if (planted == u"link") {
                QVERIFY(QDir().mkdir(target));
                ::chmod(QFile::encodeName(target).constData(), 0777);
            }
            QVERIFY(QFile::link(target, path));
        } else if (planted == u"file") {
            statefile::writeAtomically(path, "x");
        } else {
            QVERIFY(QDir().mkdir(path));
            // The last four characters are the mode in octal, so "0770" and "other 0777" both
            // parse with base 8.
            QCOMPARE(::chmod(native.constData(), mode_t(planted.right(4).toUInt(nullptr, 8))), 0);
            // The owner is changed in the "other" row alone, and only root may do that, so the row
            // is skipped for ordinary users.
            if (planted.startsWith(u"other") && ::chown(native.constData(), 4242, 4242) != 0)
                QSKIP("needs root: hands a folder to another user");
        }
        try {
            statefile::ensurePrivateFolder(path);
            // Getting here means the folder was accepted, which is right only for rows whose error
            // is 0.
            QCOMPARE(error, 0);
        } catch (const PlatformError &e) {
            QCOMPARE(e.domain(), PlatformError::posixDomain);
            QCOMPARE(e.code(), error);
        }
        struct stat st {};
        if (modeAfter != 0) {
            QCOMPARE(::stat(native.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, modeAfter);
        }
        QCOMPARE(statefile::isSymbolicLink(path), planted.contains(u"link"));
    }

    // Temporary files of writes that stopped before their rename are removed
    // by the next write of the same file; nothing else is touched.
    void nextWriteRemovesLeftoverTemporaries()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        // A temporary is a dot, the file's name, another dot and six letters or digits. The kept
        // names each miss one part: three characters instead of six, another file's name,
        // punctuation among the six, or no leading dot.
        const QStringList leftovers{QStringLiteral(".state.json.a1B2c3"), QStringLiteral(".state.json.ZZZZZZ")};
        const QStringList kept{QStringLiteral(".state.json.abc"), QStringLiteral(".other.json.a1B2c3"),
                               QStringLiteral(".state.json.a-b_c."), QStringLiteral("state.json.a1B2c3")};
        for (const QString &name : leftovers + kept)
            statefile::writeAtomically(dir.filePath(name), "partial");
        // This name fits the pattern, but it is a link, and the cleanup leaves links alone.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral(".state.json.LiNk00"))));

        statefile::writeAtomically(path, "whole");
        QCOMPARE(statefile::readBounded(path, 100), QByteArray("whole"));
        QStringList expected = kept;
        expected << QStringLiteral(".state.json.LiNk00") << QStringLiteral("state.json");
        expected.sort();
        // QDir::System is needed to list the link, since its target does not exist.
        QStringList present = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        present.sort();
        QCOMPARE(present, expected);
    }

    // The library is never made through a link at its path: the link's
    // target would get it with the default mode.
    void libraryIsNotMadeThroughALink()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.store"));
        const QString target = dir.filePath(QStringLiteral("elsewhere.store"));
        QVERIFY(QFile::link(target, path));
        // A schema without entities is enough, because the open has to fail before any table
        // matters.
        QVERIFY_THROWS_EXCEPTION(PlatformError, store::ModelContainer::open({QStringLiteral("1.0.0"), {}}, path));
        QVERIFY(!QFile::exists(target));
        QVERIFY(statefile::isSymbolicLink(path));

        // Made without a link, it is the user's alone.
        QVERIFY(QFile::remove(path));
        store::ModelContainer::open({QStringLiteral("1.0.0"), {}}, path);
        struct stat st {};
        // lstat looks at the path itself, so a link there could not pass for the file.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    void sleepEndsEarlyOnCancel()
    {
        CancellationSource source;
        QElapsedTimer timer;
        timer.start();
        bool cancelled = false;
        // The coroutines take what they use as parameters, which live in their
        // frames: a capturing lambda's closure is gone once the call returns,
        // long before the coroutine resumes.
        auto task = [](CancellationToken token, bool &cancelled) -> QCoro::Task<void> {
            try {
                // Ten seconds is far beyond the limits below, so the test passes only if the
                // cancellation ends the sleep.
                co_await cancellableSleep(10s, token);
            } catch (const CancelledError &) {
                cancelled = true;
            }
        }(source.token(), cancelled);
        QTimer::singleShot(20ms, [&] { source.cancel(); });
        // Runs the event loop while it waits, which lets the timer fire and the coroutine resume.
        QTRY_VERIFY(cancelled);
        QVERIFY(timer.elapsed() < 5000);

        bool slept = false;
        auto plain = [](bool &slept) -> QCoro::Task<void> {
            co_await cancellableSleep(10ms);
            slept = true;
        }(slept);
        QTRY_VERIFY(slept);

        CancellationSource parent;
        CancellationSource child = CancellationSource::linkedTo(parent.token());
        // The child is checked right after this with no event loop in between, so cancelling the
        // parent has to reach it at once.
        parent.cancel();
        QVERIFY(child.isCancelled());
        QVERIFY_THROWS_EXCEPTION(CancelledError, child.token().throwIfCancelled());
    }
};

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
