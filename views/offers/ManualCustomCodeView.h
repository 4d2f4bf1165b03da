#pragma once

// The custom code sheet's widgets, drawn from CustomCodeState: the code and
// link fields, the classification form, the controller's import error at
// the bottom, Cancel and Continue.

#include "kit/KippetSheet.h"
#include "views/offers/CustomCodeState.h"

#include <QPushButton>

class QLabel;
class QLineEdit;

namespace kippet::offers {

class OfferClassifyForm;

class ManualCustomCodeView : public kit::KippetSheet {
    Q_OBJECT
public:
    // The sheet owns the state it is given.
    explicit ManualCustomCodeView(CustomCodeState *state, QWidget *parent = nullptr);

    CustomCodeState *state() const { return m_state; }
    QPushButton *continueButton() const { return m_continue; }
    QLineEdit *codeField() const { return m_code; }

private:
    void refresh();

    CustomCodeState *m_state;
    QLineEdit *m_code, *m_link;
    QLabel *m_title, *m_linkCaption, *m_error;
    OfferClassifyForm *m_form;
    QPushButton *m_cancel, *m_continue;
};

} // namespace kippet::offers
