/*
 * Holds one typed code, its link and a classification form, decides whether they may be submitted,
 * and passes them to the window controller's manual import. Edits to the code, the link or the
 * form, and changes of the controller's import error, all surface as changed. submit finishes
 * without suspending; it asks the sheet to close only after a successful import, so a refusal
 * leaves the entries in place.
 */
#include "views/offers/CustomCodeState.h"

#include "sync/WharfenSyncController.h"

namespace kippet::offers {

CustomCodeState::CustomCodeState(KippetController *controller, WharfenPromoProduct product,
                                 store::ModelContext *context, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_product(std::move(product))
    , m_context(context)
{
    // One code for one app is fixed here because the sheet takes a single typed code. The form is
    // also told to show the public name and to require an expiration.
    ClassifyInputs inputs;
    inputs.codeCount = 1;
    inputs.appCount = 1;
    inputs.showPublicName = true;
    inputs.requireExpiration = true;
    m_form = new OfferClassifyState(inputs, initialFields(), this);
    m_form->setShown(true);
    connect(m_form, &OfferClassifyState::changed, this, &CustomCodeState::changed);
    if (m_controller)
        connect(m_controller, &KippetController::importErrorChanged, this, &CustomCodeState::changed);
}

OfferClassifyFields CustomCodeState::initialFields()
{
    OfferClassifyFields fields;
    fields.productKind = AppleIAPType::unspecified;
    fields.codeKind = QStringLiteral("custom");
    fields.environment = QStringLiteral("production");
    return fields;
}

void CustomCodeState::setCode(const QString &code)
{
    // An unchanged value sends no signal, which spares the view a redraw.
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT changed();
}

void CustomCodeState::setRedeemURL(const QString &url)
{
    if (m_redeemURL == url)
        return;
    m_redeemURL = url;
    Q_EMIT changed();
}

QString CustomCodeState::title() const
{
    return m_form->fields().environment == QStringLiteral("sandbox") ? QStringLiteral("Add a Sandbox Code")
                                                                      : QStringLiteral("Add a Custom Code");
}

bool CustomCodeState::showsLinkField() const
{
    return m_form->fields().environment == QStringLiteral("production");
}

bool CustomCodeState::canContinue() const
{
    // Spaces alone do not count as a code. The form's fields and the details derived from them are
    // validated separately, and a message from either one blocks Continue.
    return !m_code.trimmed().isEmpty() && !m_form->fields().validationMessage()
        && !m_form->details().validationMessage();
}

QString CustomCodeState::importError() const
{
    return m_controller && m_controller->importError() ? *m_controller->importError() : QString();
}

// Does not check canContinue itself; the caller has to do that first.
QCoro::Task<bool> CustomCodeState::submit()
{
    if (!m_controller)
        co_return false;
    const QString code = m_code.trimmed();
    QString link = m_redeemURL.trimmed();
    // The controller's sync clock is preferred, so the link is judged by the same time as the
    // rest; system time in UTC serves when there is no sync controller.
    const QDateTime now = m_controller->wharfen() ? m_controller->wharfen()->clock().now()
                                                  : QDateTime::currentDateTimeUtc();
    // A typed link wins. A blank one is replaced by a link built from the details, and stays empty
    // if none can be built.
    if (link.isEmpty()) {
        if (const auto url = m_form->details().redemptionURL(code, m_product.appStoreId, now))
            link = url->toString(QUrl::FullyEncoded);
    }
    // A product without an App Store ID is imported under the literal id "unassigned".
    const QString adamId = m_product.appStoreId.value_or(QStringLiteral("unassigned"));
    const bool committed = m_controller->importManualCode(code, link, adamId, m_form->fields(), m_context);
    if (committed)
        Q_EMIT dismissRequested();
    co_return committed;
}

} // namespace kippet::offers

#include "moc_CustomCodeState.cpp"
