#pragma once

// A Generate Codes sheet's world on the fake Wharfen service: a sync
// controller with the real code-generation controller, signed in with app
// "p1" (no App Store id, an import history) in its live app list, the
// service's job store for that app, one purchase with the options of
// generationOptions(), defaults in a temporary settings file, and a clock
// that stands at generationNow().

#include "tests/generation/generation_fixtures.h"
#include "tests/generation/generation_service.h"
#include "tests/sync/SyncFixture.h"
#include "views/generation/GenerateCodesState.h"

#include <QSettings>

#include <memory>

namespace kippet::generatetest {

// The companion factory of the application for code generation, on the
// fixture's clock; the coordinator stays the recorded one.
class GenerationCompanions : public synctest::RecordingCompanions {
public:
    explicit GenerationCompanions(std::shared_ptr<FixedClock> clock) : m_clock(std::move(clock)) {}
    std::unique_ptr<CodeGenerationCompanion> makeCodeGeneration(CodeGenerationDependencies dependencies) override;

private:
    std::shared_ptr<FixedClock> m_clock;
};

struct GenerateFixture : synctest::SyncFixture {
    GenerateFixture();
    ~GenerateFixture();

    std::unique_ptr<testsupport::FakeGenerationJobs> jobs;
    QString settingsPath;
    QList<WharfenPromoProduct> products;

    // The live app "p1".
    WharfenPromoProduct &app() { return products.first(); }
    // Signed in with `products` in the live app list.
    void makeReady(const std::optional<WharfenPromoPolicy> &policy = std::nullopt);
    // The purchases the service lists for "p1" (generationOptions()'s one by default).
    void servePurchases(const QList<WharfenApplePurchase> &purchases);
    void serveOptions(const WharfenAppleGenerationOptions &options);
    WharfenCodeGenerationController &generation();
    std::unique_ptr<QSettings> settings() const;
    // A sheet state for "p1" on this fixture (not shown).
    std::unique_ptr<generationview::GenerateCodesState> makeState();
    // Waits until the state has no load or operation running.
    // Waits until the state has no load or operation running and the
    // controllers rest.
    bool settle(generationview::GenerateCodesState &state);
};

} // namespace kippet::generatetest
