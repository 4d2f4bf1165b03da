#pragma once

// What the app screen's tests share: a ready window controller on the fake
// service (apps p1 with two offers, p2 with one, p3), the screen's state or
// widget on one of them, a scripted generation check whose every wait a
// test can hold, and staged batches in the library.

#include "tests/views/ControllerFixture.h"
#include "views/appscreen/AppScreen.h"
#include "views/appscreen/AppScreenState.h"

#include <QObject>

#include <memory>

namespace kippet::appscreentest {

// The steps of the generation check, scripted; each call is logged and a
// test can hold the one named in `hold` until release().
class ScriptedGeneration : public QObject, public appscreen::GenerationSteps {
    Q_OBJECT
public:
    enum class Wait { none, refresh, purchases, paid, options };

    Wait hold = Wait::none;
    bool activeIntent = false;
    bool purchasesLoaded = true;
    int purchaseCount = 0;
    bool paidDownload = false;
    QStringList log;

    void release() { Q_EMIT released(); }

    void selectProduct(const QString &productID, const Session &) override;
    QCoro::Task<void> refreshSavedGenerations(QString productID, Session session) override;
    bool hasActiveIntent(const QString &) const override { return activeIntent; }
    QCoro::Task<bool> loadPurchases(QString productID, Session session) override;
    QList<WharfenApplePurchase> purchases() const override;
    QCoro::Task<void> loadOptions(QString productID, WharfenApplePurchase purchase, Session session) override;
    QCoro::Task<bool> checkPaidDownload(WharfenPromoProduct product);

Q_SIGNALS:
    void released();
    // A step is held (its name).
    void waiting(const QString &step);

private:
    QCoro::Task<void> pause(Wait step, QString name);
};

struct ScreenDesk : viewstest::ControllerFixture {
    std::shared_ptr<ScriptedGeneration> generation = std::make_shared<ScriptedGeneration>();

    ScreenDesk() { makeReady(); }
    ~ScreenDesk();

    WharfenPromoProduct product(const QString &id) const;
    // The hooks with the scripted generation check.
    appscreen::AppScreenHooks hooks() const;
    appscreen::AppScreenSlots slots() const;
    std::unique_ptr<appscreen::AppScreenState> open(const QString &productID);
    // Replaces the live app with that id.
    void replace(const WharfenPromoProduct &product);
    // A paid App Store app known to have no in-app purchases (fresh pricing).
    WharfenPromoProduct paidWithoutPurchases(WharfenPromoProduct product) const;
    // A batch of `codes` unused codes for App Store app `adamId`, staged by
    // that member in that workspace (the signed-in ones when empty).
    PromoOffer *stage(const QString &name, int codes, const QString &adamId = QStringLiteral("111"),
                      bool pending = false, QString workspace = {}, QString member = {});
};

} // namespace kippet::appscreentest
