#pragma once

// The classification form's widgets, drawn from OfferClassifyState: the
// eight sections (OfferClassifySections) and the complete grouped form on
// the canvas (OfferClassifyForm). Every control forwards to the state; what
// shows, what is enabled and every text come from it.

#include "views/offers/OfferClassifyState.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kippet::kit {
class KippetDisclosureGroup;
}

namespace kippet::offers {

class ChoicePicker;
class FormSection;

class OfferClassifySections : public QWidget {
    Q_OBJECT
public:
    explicit OfferClassifySections(OfferClassifyState *state, QWidget *parent = nullptr);

    OfferClassifyState *state() const { return m_state; }
    QLineEdit *expirationField() const { return m_expiration; }
    ChoicePicker *codeKindPicker() const { return m_codeKind; }
    ChoicePicker *environmentPicker() const { return m_environment; }
    QLabel *closingLabel() const { return m_closing; }
    kit::KippetDisclosureGroup *eligibilityGroup() const { return m_eligibility; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();

    QPointer<OfferClassifyState> m_state;
    FormSection *m_import, *m_people, *m_apple, *m_price, *m_codes, *m_closingSection;
    QLabel *m_file, *m_count;
    QLineEdit *m_name, *m_reference, *m_iapName, *m_iapProductId, *m_regular, *m_deal, *m_currency, *m_expiration,
        *m_territories, *m_limit;
    QLabel *m_appleWarning, *m_free, *m_renewalNote, *m_customNote, *m_customError, *m_sandbox, *m_guidance,
        *m_missing, *m_closing;
    ChoicePicker *m_productKind, *m_duration, *m_offerKind, *m_offerDuration, *m_autoRenew, *m_intro, *m_codeKind,
        *m_environment;
    kit::KippetDisclosureGroup *m_eligibility;
    QHash<QString, QCheckBox *> m_toggles;
};

// The sections alone on the canvas, scrolling.
class OfferClassifyForm : public QScrollArea {
    Q_OBJECT
public:
    explicit OfferClassifyForm(OfferClassifyState *state, QWidget *parent = nullptr);
    OfferClassifySections *sections() const { return m_sections; }

private:
    OfferClassifySections *m_sections;
};

} // namespace kippet::offers
