#pragma once

// A sidebar over real controllers: a sync controller on the fake Wharfen
// service whose availability coordinator is the real one, a window
// controller, an in-memory library for staged imports, and settings in a
// temporary folder. The service accepts every hidden-app change.

#include "coordinator/WharfenKippetCoordinator.h"
#include "library/models/LibraryModels.h"
#include "platform/store/ModelContainer.h"
#include "tests/sync/SyncFixture.h"
#include "views/controller/KippetController.h"
#include "views/sidebar/AppListState.h"

#include <QSettings>

#include <memory>

namespace kippet::sidebartest {

// The real coordinator, and the recording stand-in for code generation.
class CoordinatorCompanions : public SyncCompanionFactory {
public:
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) override;
    std::unique_ptr<CoordinatorCompanion> makeCoordinator(CoordinatorDependencies dependencies) override;

private:
    synctest::RecordingCompanions m_recording;
};

// A live app named `name` with offers "<id>-o<n>" named `offerNames`, each
// holding `codes` codes.
WharfenPromoProduct namedApp(const QString &id, const QString &name, const QStringList &offerNames = {},
                             qint64 codes = 10);
// The service's untouched stand-in offer.
WharfenPromoPool placeholderOffer();

struct SidebarFixture : synctest::SyncFixture {
    SidebarFixture();
    ~SidebarFixture();

    std::unique_ptr<store::ModelContainer> library;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<KippetController> window;
    int visibilitySends = 0;

    store::ModelContext *context() const { return library->mainContext(); }
    WharfenKippetCoordinator *coordinator() const;
    // Signed in on the fake with these live apps.
    void makeReady(const QList<WharfenPromoProduct> &apps);
    // The same server, another workspace or member.
    void signInAs(const QString &workspaceID, const QString &memberID);
    sidebar::AppListEnvironment environment() const;
    std::unique_ptr<sidebar::AppListState> makeState() const;
    // An import saved in the library by that member and workspace, with
    // `codes` unused codes.
    PromoOffer *stage(const QString &filename, const QString &workspaceID, const QString &memberID,
                      const QDateTime &importedAt, int codes = 1, const QString &name = QStringLiteral("Batch"));
    qsizetype offersCount() const { return context()->fetch<PromoOffer>().size(); }
    // Until no hidden-app change is being sent.
    void settle();
};

} // namespace kippet::sidebartest
