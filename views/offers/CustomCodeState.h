#pragma once

// The custom code sheet as state: one reusable custom code (or one sandbox
// code) typed by hand, its optional Apple redemption link and the offer's
// classification. Continue hands them to the window controller's manual
// entry, which commits the code as a new offer waiting for publication; a
// refusal keeps the entries, and the controller's importError says why.

#include "api/records/LiveAppRecords.h"
#include "views/controller/KippetController.h"
#include "views/offers/OfferClassifyState.h"

#include <QObject>
#include <QPointer>

namespace kippet::store {
class ModelContext;
}

namespace kippet::offers {

class CustomCodeState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool showsLinkField READ showsLinkField NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(QString importError READ importError NOTIFY changed)
public:
    static inline const QString linkCaption = QStringLiteral(
        "Kippet can build an IAP offer link when its type and App Store ID are known. App-download codes use Apple's "
        "separate code-only link.");

    CustomCodeState(KippetController *controller, WharfenPromoProduct product, store::ModelContext *context,
                    QObject *parent = nullptr);

    // The form the sheet starts with: a custom production code, kind not specified.
    static OfferClassifyFields initialFields();

    OfferClassifyState *form() const { return m_form; }
    const QString &code() const { return m_code; }
    const QString &redeemURL() const { return m_redeemURL; }
    void setCode(const QString &code);
    void setRedeemURL(const QString &url);

    QString title() const;
    bool showsLinkField() const;
    bool canContinue() const;
    QString importError() const;

    // Continue: true when the code was committed (the sheet then asks to close).
    QCoro::Task<bool> submit();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QPointer<KippetController> m_controller;
    WharfenPromoProduct m_product;
    store::ModelContext *m_context;
    OfferClassifyState *m_form;
    QString m_code;
    QString m_redeemURL;
};

} // namespace kippet::offers
