#pragma once

// What the check before the Generate Codes sheet asks of code generation:
// point it at the app, refresh the app's saved requests, tell whether one
// is unfinished, load the app's App Store purchases and, for one purchase,
// its options. The application's steps run on the sync controller's
// code-generation controller; tests hand in their own.

#include "api/records/AppleGenerationRecords.h"
#include "memberauth/MemberAuthRecords.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace kippet {
class WharfenSyncController;
}

namespace kippet::appscreen {

class GenerationSteps {
public:
    using Session = memberauth::WharfenMemberSession;

    virtual ~GenerationSteps() = default;
    virtual void selectProduct(const QString &productID, const Session &session) = 0;
    virtual QCoro::Task<void> refreshSavedGenerations(QString productID, Session session) = 0;
    // Whether the app has an unfinished generation request saved here.
    virtual bool hasActiveIntent(const QString &productID) const = 0;
    // True when the app's purchase list was loaded.
    virtual QCoro::Task<bool> loadPurchases(QString productID, Session session) = 0;
    virtual QList<WharfenApplePurchase> purchases() const = 0;
    virtual QCoro::Task<void> loadOptions(QString productID, WharfenApplePurchase purchase, Session session) = 0;
};

// The steps on the sync controller's code-generation controller (made on
// first use). Once that controller is gone, every step ends at once with
// nothing loaded.
std::shared_ptr<GenerationSteps> codeGenerationSteps(WharfenSyncController &sync);

} // namespace kippet::appscreen
