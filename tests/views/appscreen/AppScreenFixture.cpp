/*
 * Scripts the generation check and surrounds it with a ready desk for the app screen. The
 * asynchronous steps go through pause(), which logs a name and suspends the step the test has
 * chosen to hold until release() wakes it. hooks() and slots() both pass on the desk's one
 * scripted object, so a test can still change its answers after the screen is made. The other
 * helpers change the live apps or the library that the screen reads from.
 */
#include "tests/views/appscreen/AppScreenFixture.h"

#include "library/models/LibraryModels.h"
#include "tests/views/shell/ShellFakes.h"

#include <QTest>

#include <qcoro/qcorosignal.h>

namespace kippet::appscreentest {

void ScriptedGeneration::selectProduct(const QString &productID, const Session &)
{
    log.append(QStringLiteral("select ") + productID);
}

// The name is logged whether or not the step is held. Clearing hold later does not free a step
// that is already suspended; only released() does. waiting() is emitted before the wait on
// released() begins, so a slot that it runs directly must not call release().
QCoro::Task<void> ScriptedGeneration::pause(Wait step, QString name)
{
    log.append(name);
    if (hold != step)
        co_return;
    Q_EMIT waiting(name);
    co_await qCoro(this, &ScriptedGeneration::released);
}

QCoro::Task<void> ScriptedGeneration::refreshSavedGenerations(QString, Session)
{
    co_await pause(Wait::refresh, QStringLiteral("refresh"));
}

QCoro::Task<bool> ScriptedGeneration::loadPurchases(QString, Session)
{
    co_await pause(Wait::purchases, QStringLiteral("purchases"));
    // Read after the wait, so a test can still choose the answer while the step is held.
    co_return purchasesLoaded;
}

QList<WharfenApplePurchase> ScriptedGeneration::purchases() const
{
    QList<WharfenApplePurchase> list;
    for (int i = 0; i < purchaseCount; ++i) {
        WharfenApplePurchase purchase;
        // A purchaseCount of 2 gives the ids iap-0 and iap-1, and the default of 0 gives an empty
        // list.
        purchase.id = QStringLiteral("iap-%1").arg(i);
        list.append(purchase);
    }
    return list;
}

QCoro::Task<void> ScriptedGeneration::loadOptions(QString, WharfenApplePurchase purchase, Session)
{
    co_await pause(Wait::options, QStringLiteral("options ") + purchase.id);
}

QCoro::Task<bool> ScriptedGeneration::checkPaidDownload(WharfenPromoProduct)
{
    co_await pause(Wait::paid, QStringLiteral("paid"));
    co_return paidDownload;
}

ScreenDesk::~ScreenDesk()
{
    // Let held checks end before the fixture goes.
    generation->hold = ScriptedGeneration::Wait::none;
    // The hold is cleared before this call, so a woken check does not stop again at its next step.
    generation->release();
    QTRY_VERIFY(!controller->isWorking());
    shelltest::drain();
}

WharfenPromoProduct ScreenDesk::product(const QString &id) const
{
    for (const WharfenPromoProduct &live : controller->products()) {
        if (live.id == id)
            return live;
    }
    // An unknown id gives a default product rather than a failure.
    return {};
}

appscreen::AppScreenHooks ScreenDesk::hooks() const
{
    appscreen::AppScreenHooks hooks;
    // The lambdas capture this shared pointer and not the desk, so the hooks keep the scripted
    // steps alive by themselves.
    const std::shared_ptr<ScriptedGeneration> steps = generation;
    hooks.generationSteps = [steps] { return std::static_pointer_cast<appscreen::GenerationSteps>(steps); };
    hooks.paidDownload = [steps](const WharfenPromoProduct &product) { return steps->checkPaidDownload(product); };
    // Answers that the link was not accepted and opens nothing. A test that follows links puts its
    // own function here.
    hooks.openURL = [](const QUrl &) { return false; };
    return hooks;
}

appscreen::AppScreenSlots ScreenDesk::slots() const
{
    const appscreen::AppScreenHooks made = hooks();
    // Parts not assigned below stay unset, and the screen then shows placeholder sheets for them.
    appscreen::AppScreenSlots parts;
    parts.generationSteps = made.generationSteps;
    parts.paidDownload = made.paidDownload;
    parts.openURL = made.openURL;
    return parts;
}

std::unique_ptr<appscreen::AppScreenState> ScreenDesk::open(const QString &productID)
{
    return std::make_unique<appscreen::AppScreenState>(*window, product(productID), context(), hooks());
}

void ScreenDesk::replace(const WharfenPromoProduct &product)
{
    QList<WharfenPromoProduct> products = controller->products();
    for (WharfenPromoProduct &live : products) {
        if (live.id == product.id)
            live = product;
    }
    controller->setProducts(products);
}

WharfenPromoProduct ScreenDesk::paidWithoutPurchases(WharfenPromoProduct product) const
{
    // Both checks are dated one hour before the controller's clock and take the App Store id from
    // the product, so that id has to be set before this call.
    const QString checked = controller->clock().now().addSecs(-3600).toString(Qt::ISODate);
    WharfenPurchaseAvailability availability;
    availability.status = QStringLiteral("none");
    availability.checkedAt = checked;
    availability.appleAppId = product.appStoreId;
    WharfenDownloadPricing pricing;
    pricing.status = QStringLiteral("paid");
    pricing.checkedAt = checked;
    pricing.appleAppId = product.appStoreId;
    availability.downloadPricing = pricing;
    product.purchaseAvailability = availability;
    return product;
}

PromoOffer *ScreenDesk::stage(const QString &name, int codes, const QString &adamId, bool pending, QString workspace,
                              QString member)
{
    if (workspace.isEmpty())
        workspace = session().identity.workspaceID;
    if (member.isEmpty())
        member = session().identity.memberID;
    const QDateTime now = controller->clock().now();
    // The name goes into the ids: stage("A", 2) makes staged-A and key-A with the codes A-0 and
    // A-1, so batches with different names do not share them.
    auto *offer = new PromoOffer(QStringLiteral("staged-") + name, adamId, QStringLiteral("key-") + name, name, false,
                                 {}, {}, {}, {}, std::nullopt, std::nullopt, QStringLiteral("codes.csv"), now);
    offer->setStagedWorkspaceID(workspace);
    offer->setStagedMemberID(member);
    offer->setPublicationPending(pending);
    context()->insert(offer);
    for (int i = 0; i < codes; ++i) {
        auto *code = new OfferCode(QStringLiteral("%1-%2").arg(name).arg(i), QStringLiteral("CODE%1").arg(i),
                                   QString(), adamId, QString(), QStringLiteral("codes.csv"), now, std::nullopt,
                                   std::nullopt);
        context()->insert(code);
        // The offer and the code are both in the context before they are linked, and the save
        // after the loop stores the whole batch at once.
        code->setOffer(offer);
    }
    context()->save();
    return offer;
}

} // namespace kippet::appscreentest

#include "moc_AppScreenFixture.cpp"
