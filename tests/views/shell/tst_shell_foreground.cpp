// The tasks that run while the main window is active: the foreground loop
// and the reconnection watch, restarted on every scene-phase change.

#include "tests/views/shell/ShellFakes.h"
#include "views/shell/ForegroundTasks.h"

#include <QAction>
#include <QTest>

#include <qcoro/qcorosignal.h>

using namespace kippet;
using namespace kippet::shell;
using namespace kippet::shelltest;
using namespace std::chrono_literals;

namespace {
struct Recorder {
    QList<bool> foreground;
    QList<bool> syncs; // force flags, in order
    ForegroundActions actions()
    {
        return {[this](bool active) { foreground.append(active); },
                [this](bool force) -> QCoro::Task<void> {
                    syncs.append(force);
                    co_return;
                }};
    }
};

// The tasks started over recorded actions, a manual timer and fake monitors.
struct Running {
    Recorder recorder;
    std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
    FakeScenePhase phase;
    FakeMonitors monitors;
    ForegroundTasks tasks;

    explicit Running(ScenePhase start = ScenePhase::active)
        : phase(start)
        , tasks(recorder.actions(), &phase, monitors.factory(), timer)
    {
        tasks.start();
        drain();
    }
};
} // namespace

class TestShellForeground : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loopFollowsThePhase()
    {
        Running run;
        auto &[recorder, timer, phase, monitors, tasks] = run;
        // Active: the phase, one forced sync, then a 30-second wait.
        QCOMPARE(recorder.foreground, QList<bool>{true});
        QCOMPARE(recorder.syncs, QList<bool>{true});
        QCOMPARE(timer->pending(), QList<std::chrono::milliseconds>{30000ms});
        QVERIFY(timer->fireNext());
        QVERIFY(timer->fireNext());
        QCOMPARE(recorder.syncs, (QList<bool>{true, false, false}));

        // Away from active: told at once, the loop ends, no more syncs.
        phase.set(ScenePhase::inactive);
        drain();
        QCOMPARE(recorder.foreground, (QList<bool>{true, false}));
        QVERIFY(timer->pending().isEmpty());
        QVERIFY(!timer->fireNext());
        QCOMPARE(recorder.syncs.size(), 3);
        phase.set(ScenePhase::background);
        drain();
        QCOMPARE(recorder.foreground, (QList<bool>{true, false, false}));
        QCOMPARE(recorder.syncs.size(), 3);

        // Back: a new forced sync at once.
        phase.set(ScenePhase::active);
        drain();
        QCOMPARE(recorder.foreground, (QList<bool>{true, false, false, true}));
        QCOMPARE(recorder.syncs, (QList<bool>{true, false, false, true}));
        QCOMPARE(timer->pending().size(), 1);

        tasks.stop();
        drain();
        QVERIFY(timer->pending().isEmpty());
        phase.set(ScenePhase::inactive); // stopped: no restart
        drain();
        QCOMPARE(recorder.foreground.size(), 4);
    }

    void reconnections_data()
    {
        QTest::addColumn<QList<bool>>("reports");
        QTest::addColumn<int>("syncs");
        QTest::newRow("satisfied at the start") << QList<bool>{true} << 0;
        QTest::newRow("lost and back") << QList<bool>{true, false, true} << 1;
        QTest::newRow("starts lost, then satisfied") << QList<bool>{false, true} << 1;
        QTest::newRow("another satisfied path") << QList<bool>{true, true, true} << 0;
        QTest::newRow("lost twice in a row, back once") << QList<bool>{true, false, false, true} << 1;
        QTest::newRow("two reconnections") << QList<bool>{false, true, false, true, true} << 2;
    }
    void reconnections()
    {
        QFETCH(QList<bool>, reports);
        QFETCH(int, syncs);
        Running run;
        auto &[recorder, timer, phase, monitors, tasks] = run;
        QVERIFY(monitors.live() && monitors.live()->started);
        const qsizetype before = recorder.syncs.size(); // the loop's forced sync
        for (bool satisfied : reports)
            monitors.live()->report(satisfied);
        drain();
        const QList<bool> reconnectionSyncs = recorder.syncs.mid(before);
        QCOMPARE(reconnectionSyncs, QList<bool>(syncs, true));
    }

    void watchRunsOnlyWhileActive()
    {
        Running run(ScenePhase::inactive);
        auto &[recorder, timer, phase, monitors, tasks] = run;
        QVERIFY(monitors.made.isEmpty());
        phase.set(ScenePhase::active);
        drain();
        QCOMPARE(monitors.made.size(), 1);
        QPointer<FakePathMonitor> first = monitors.live();
        // A phase change ends the stream and its monitor; a new one starts.
        phase.set(ScenePhase::inactive);
        drain();
        QVERIFY(!first);
        phase.set(ScenePhase::active);
        drain();
        QCOMPARE(monitors.made.size(), 2); // the first (gone) and the new one
        recorder.syncs.clear();
        monitors.live()->report(false);
        monitors.live()->report(true);
        drain();
        QCOMPARE(recorder.syncs, QList<bool>{true});
    }

    void reconnectionsWaitForTheRunningSync()
    {
        // Events that arrive while a sync runs are kept and run one by one.
        QList<bool> started;
        int finished = 0;
        QAction release; // a public signal to wait on
        ForegroundActions actions{[](bool) {},
                                  [&](bool force) -> QCoro::Task<void> {
                                      started.append(force);
                                      if (started.size() > 1) // the loop's own sync returns at once
                                          co_await qCoro(&release, &QAction::triggered);
                                      ++finished;
                                  }};
        FakeScenePhase phase(ScenePhase::active);
        FakeMonitors monitors;
        ForegroundTasks tasks(actions, &phase, monitors.factory(), std::make_shared<ManualTimer>());
        tasks.start();
        drain();
        for (bool satisfied : {false, true, false, true})
            monitors.live()->report(satisfied);
        drain();
        QCOMPARE(started.size(), 2); // the loop's, then the first reconnection's
        release.trigger();
        drain();
        QCOMPARE(started.size(), 3);
        release.trigger();
        drain();
        QCOMPARE(finished, 3);
    }
};

QTEST_MAIN(TestShellForeground)
#include "tst_shell_foreground.moc"
