#pragma once

// A coordinator wired to fakes: a temporary offline store, the fake Wharfen
// service, a live app list held here, a clock the test sets and callbacks
// that log what the coordinator asked of the sync controller.

#include "api/WharfenPromoAPI.h"
#include "coordinator/WharfenKippetCoordinator.h"
#include "platform/Uuid.h"
#include "platform/time/DateTime.h"
#include "tests/support/FakeWharfenService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>

namespace kippet::testsupport {

struct CoordinatorFixture {
    struct Applied {
        QString productID;
        QString appStoreID;
        WharfenPurchaseAvailability availability;
    };
    struct Recheck {
        QString productID;
        QString offerID;
        QString batchID;
        QDateTime at;
    };

    QTemporaryDir dir;
    FakeWharfenService fake;
    WharfenPromoAPI api;
    WharfenOfflineStore store;
    QList<WharfenPromoProduct> products;
    bool usable = true;
    QDateTime clock = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QList<Applied> applied;
    // The next applyAvailability call for that product id throws this.
    QHash<QString, std::exception_ptr> applyFailures;
    int catalogRefreshes = 0;
    bool refreshFails = false;
    QList<Recheck> rechecks;
    // Answers of recheckBatch in order; 1 once they are used up.
    std::deque<int> recheckAnswers;
    // Runs inside each recheckBatch call (e.g. to leave the foreground).
    std::function<void()> duringRecheck;

    CoordinatorFixture()
    {
        fake.trust(api);
        store = {dir.path() + QStringLiteral("/OfflinePromos"), QStringLiteral("DEVICE-1")};
    }

    CoordinatorDependencies dependencies()
    {
        CoordinatorDependencies d;
        d.api = &api;
        d.store = store;
        d.catalog = [this] { return products; };
        d.canUseApp = [this] { return usable; };
        d.applyAvailability = [this](const QString &productID, const QString &appStoreID,
                                     const WharfenPurchaseAvailability &availability) {
            if (const auto error = applyFailures.take(productID))
                std::rethrow_exception(error);
            applied.append({productID, appStoreID, availability});
            for (WharfenPromoProduct &product : products) {
                if (product.id == productID && product.appStoreId == appStoreID)
                    product.purchaseAvailability = availability;
            }
        };
        d.refreshCatalog = [this]() -> QCoro::Task<void> {
            ++catalogRefreshes;
            if (refreshFails)
                throw WharfenPromoAPIError(500, QStringLiteral("Down."));
            co_return;
        };
        d.recheckBatch = [this](QString productID, QString offerID, QString batchID,
                                QDateTime at) -> QCoro::Task<int> {
            rechecks.append({productID, offerID, batchID, at});
            if (duringRecheck)
                duringRecheck();
            int answer = 1;
            if (!recheckAnswers.empty()) {
                answer = recheckAnswers.front();
                recheckAnswers.pop_front();
            }
            co_return answer;
        };
        d.now = [this] { return clock; };
        return d;
    }

    std::unique_ptr<WharfenKippetCoordinator> make() { return std::make_unique<WharfenKippetCoordinator>(dependencies()); }

    // A coordinator signed in on the fake, optionally in the foreground.
    std::unique_ptr<WharfenKippetCoordinator> signedIn(bool foreground = false)
    {
        auto coordinator = make();
        coordinator->updateSession(fake.session());
        if (foreground)
            coordinator->setForeground(true);
        return coordinator;
    }

    QString preferencesPath() const { return coordinator::preferencesPath(fake.session(), store); }

    void advance(qint64 seconds) { clock = clock.addSecs(seconds); }

    static WharfenPromoProduct app(const QString &id, const QString &name, std::optional<QString> appStoreId = {})
    {
        WharfenPromoProduct product;
        product.id = id;
        product.name = name;
        product.slug = id;
        product.appStoreId = appStoreId;
        product.type = QStringLiteral("app");
        product.status = QStringLiteral("active");
        return product;
    }
};

} // namespace kippet::testsupport
