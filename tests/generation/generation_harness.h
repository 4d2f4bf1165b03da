#pragma once

// A code-generation controller on the fake Wharfen service: the promo API
// client trusts the fake and retries without waiting, the clock stands at
// generationNow(), and the sync controller's callbacks are recorded.

#include "api/WharfenPromoAPI.h"
#include "generation/WharfenCodeGenerationController.h"
#include "tests/generation/generation_fixtures.h"
#include "tests/generation/generation_service.h"
#include "tests/support/FakeWharfenService.h"

#include <QTemporaryDir>

#include <memory>

namespace kippet::testsupport {

class GenerationHarness {
public:
    explicit GenerationHarness(const QString &productId = QStringLiteral("p1"));

    // A new client and controller on the same offline folder, as after a
    // restart of the application; the previous ones are gone.
    WharfenCodeGenerationController &restart();
    WharfenCodeGenerationController &controller() { return *m_controller; }

    // Serves these options for every purchase.
    void serveOptions(const WharfenAppleGenerationOptions &options);
    // Selects the app and loads the options of generationOptions().
    void loadOptions();

    FakeWharfenService fake;
    FakeGenerationJobs jobs{fake, QStringLiteral("p1")};
    QString productId;
    memberauth::WharfenMemberSession session;
    WharfenOfflineStore store;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(generationNow());

    // The sync controller's side.
    bool accessible = true;
    QList<QPair<QString, QString>> refreshed; // product id, offer id
    std::optional<QString> refreshFailure;    // refreshCatalog fails with this message

private:
    QTemporaryDir m_dir;
    std::unique_ptr<WharfenCodeGenerationController> m_controller;
    std::unique_ptr<WharfenPromoAPI> m_api;
};

} // namespace kippet::testsupport
