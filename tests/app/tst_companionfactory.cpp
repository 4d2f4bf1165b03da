#include "app/shell/CompanionFactory.h"
#include "coordinator/WharfenKippetCoordinator.h"
#include "generation/WharfenCodeGenerationController.h"

#include <QTest>

using namespace kippet;

class CompanionFactoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The factory hands the sync controller the real controllers, idle and
    // reading no file until they are given a session.
    void buildsTheRealControllers()
    {
        app::CompanionFactory factory;
        const WharfenOfflineStore store{QStringLiteral("/nonexistent/offline"), QStringLiteral("DEVICE")};

        CodeGenerationDependencies generationDependencies;
        generationDependencies.store = store;
        auto generation = factory.makeCodeGeneration(generationDependencies);
        QVERIFY(generation);
        QVERIFY(qobject_cast<WharfenCodeGenerationController *>(generation->object()));
        generation->reset();

        CoordinatorDependencies coordinatorDependencies;
        coordinatorDependencies.store = store;
        auto coordinator = factory.makeCoordinator(coordinatorDependencies);
        QVERIFY(coordinator);
        QVERIFY(qobject_cast<WharfenKippetCoordinator *>(coordinator->object()));
        coordinator->scheduleStartupWork(); // not in the foreground, no session: nothing happens
        coordinator->reset();
    }
};

QTEST_GUILESS_MAIN(CompanionFactoryTest)
#include "tst_companionfactory.moc"
