#include "platform/async/Cancellation.h"
#include "platform/storage/StateFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace kippet;
using namespace std::chrono_literals;

class TestStateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesAtomicallyWithPrivateModes()
    {
        QTemporaryDir dir;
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
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary left behind
    }

    void failedWriteKeepsOldContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        statefile::writeAtomically(path, "old");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        if (::geteuid() != 0) // root writes anyway
            QVERIFY_THROWS_EXCEPTION(PlatformError, statefile::writeAtomically(path, "new"));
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
                co_await cancellableSleep(10s, token);
            } catch (const CancelledError &) {
                cancelled = true;
            }
        }(source.token(), cancelled);
        QTimer::singleShot(20ms, [&] { source.cancel(); });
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
        parent.cancel();
        QVERIFY(child.isCancelled());
        QVERIFY_THROWS_EXCEPTION(CancelledError, child.token().throwIfCancelled());
    }
};

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
