/*
 * Adapts the sync controller's code-generation controller to the steps that the generation check
 * awaits. The calls are forwarded while that controller exists; without it they finish immediately
 * with empty results, so the check still runs to its end.
 */
#include "views/appscreen/GenerationSteps.h"

#include "generation/WharfenCodeGenerationController.h"
#include "sync/WharfenSyncController.h"

#include <QPointer>

namespace kippet::appscreen {

namespace {

class ControllerGenerationSteps final : public GenerationSteps {
public:
    explicit ControllerGenerationSteps(WharfenCodeGenerationController *controller) : m_controller(controller) {}

    void selectProduct(const QString &productID, const Session &session) override
    {
        if (m_controller)
            m_controller->selectProduct(productID, session);
    }
    QCoro::Task<void> refreshSavedGenerations(QString productID, Session session) override
    {
        if (m_controller)
            co_await m_controller->refreshSavedGenerations(std::move(productID), std::move(session));
    }
    // False without a controller, which sends the check on to loading purchases.
    bool hasActiveIntent(const QString &productID) const override
    {
        return m_controller && m_controller->activeIntent(productID).has_value();
    }
    QCoro::Task<bool> loadPurchases(QString productID, Session session) override
    {
        // False means not loaded, as opposed to an empty list: the check then ignores purchases()
        // and opens the sheet.
        if (!m_controller)
            co_return false;
        co_return co_await m_controller->loadPurchases(std::move(productID), std::move(session));
    }
    QList<WharfenApplePurchase> purchases() const override
    {
        return m_controller ? m_controller->purchases() : QList<WharfenApplePurchase>();
    }
    QCoro::Task<void> loadOptions(QString productID, WharfenApplePurchase purchase, Session session) override
    {
        if (m_controller)
            co_await m_controller->loadOptions(std::move(productID), std::move(purchase), std::move(session));
    }

private:
    // Not owned; the pointer turns null when the controller is destroyed, and each step tests it.
    QPointer<WharfenCodeGenerationController> m_controller;
};

} // namespace

std::shared_ptr<GenerationSteps> codeGenerationSteps(WharfenSyncController &sync)
{
    // If the cast fails the adapter holds null and behaves as though the controller were gone, so
    // callers get a usable object either way.
    return std::make_shared<ControllerGenerationSteps>(
        qobject_cast<WharfenCodeGenerationController *>(sync.codeGeneration().object()));
}

} // namespace kippet::appscreen
