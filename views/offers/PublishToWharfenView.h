#pragma once

// The publish sheet's widgets, drawn from PublishSheetState: the header
// with Cancel/Close, the grouped form (app, name, codes, Apple check, Promo
// Page, "More options" with the offer choice and the classification
// sections, start again) and the bottom bar with the message line and the
// import button. The sheet cannot be dismissed while it works; it closes
// when the state asks (after a publication and its sync, or a cancel).

#include "kit/KippetSheet.h"

#include <QPushButton>
#include "views/controller/KippetController.h"
#include "views/offers/PublishSheetState.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kippet::kit {
class AppleVerificationBadge;
class KippetActionButton;
class KippetDivider;
class KippetSpinner;
class KippetCountRow;
class KippetDisclosureGroup;
} // namespace kippet::kit

namespace kippet::offers {

class ChoicePicker;
class FormSection;
class OfferClassifySections;

class PublishToWharfenView;

// The sheet the main window presents for the offer the import queue has
// just committed: the window controller's suggestion of an app, its draft
// for the offer and its app-download target go in.
PublishToWharfenView *makePublishSheet(KippetController *controller, PromoOffer *offer, QWidget *parent);

class PublishToWharfenView : public kit::KippetSheet {
    Q_OBJECT
public:
    // The sheet owns the state it is given.
    explicit PublishToWharfenView(PublishSheetState *state, QWidget *parent = nullptr);
    ~PublishToWharfenView() override;

    PublishSheetState *state() const { return m_state; }
    QPushButton *cancelButton() const { return m_cancel; }
    kit::KippetActionButton *importButton() const { return m_import; }
    QLabel *messageLabel() const { return m_message; }
    kit::KippetDisclosureGroup *moreOptions() const { return m_more; }
    ChoicePicker *appPicker() const { return m_appPicker; }
    kit::AppleVerificationBadge *appleBadge() const { return m_appleBadge; }
    QPushButton *checkAgainButton() const { return m_checkAgain; }
    kit::KippetSpinner *checkSpinner() const { return m_checkSpinner; }
    kit::KippetDivider *headerDivider() const { return m_divider; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    PublishSheetState *m_state;
    QPushButton *m_cancel;
    FormSection *m_main, *m_promo, *m_target, *m_restart;
    kit::KippetDivider *m_divider;
    QLabel *m_appName, *m_appLeft, *m_codesOnly, *m_codes, *m_appleMessage, *m_summary, *m_guidance;
    kit::AppleVerificationBadge *m_appleBadge;
    kit::KippetSpinner *m_checkSpinner;
    ChoicePicker *m_appPicker, *m_environment, *m_codeKind, *m_productKind, *m_offerPicker;
    QLineEdit *m_name, *m_expiration;
    QPushButton *m_checkAgain;
    QWidget *m_appleRow;
    QCheckBox *m_share;
    kit::KippetCountRow *m_webCount;
    QLabel *m_promoCaption, *m_promoReason;
    kit::KippetDisclosureGroup *m_more;
    OfferClassifySections *m_sections;
    QLabel *m_message;
    kit::KippetActionButton *m_import;
};

} // namespace kippet::offers
