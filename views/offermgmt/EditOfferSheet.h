#pragma once

// "Edit Offer" over EditOfferState: the classification form, the Promo Page
// editor as a page pushed inside the sheet (with a back control and no
// Cancel of its own), "Reload Latest from Wharfen", and the controller's
// error in a banner at the bottom; the edits stay when a save fails.

#include "kit/KippetSheet.h"
#include "views/offermgmt/EditOfferState.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace kippet::kit {
class KippetCallout;
}

namespace kippet::offermgmt {

class DistributionView;

class EditOfferSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    EditOfferSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, const WharfenPromoPool &pool,
                   QWidget *parent = nullptr);
    ~EditOfferSheet() override;

    EditOfferState *state() const { return m_state; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *promoPageButton() const { return m_promoPage; }
    QPushButton *reloadButton() const { return m_reload; }
    kit::KippetCallout *errorBanner() const { return m_banner; }
    // The Promo Page page while it shows, else none.
    DistributionView *distributionPage() const { return m_distribution; }
    QPushButton *backButton() const { return m_back; }
    // Pushes the Promo Page editor; back returns to the form.
    void showPromoPage();
    void showForm();

private:
    void refresh();

    QPointer<EditOfferState> m_state;
    QStackedWidget *m_pages;
    QWidget *m_formPage;
    QWidget *m_promoPageHost;
    QPointer<DistributionView> m_distribution;
    QPushButton *m_save;
    QPushButton *m_cancel;
    QPushButton *m_promoPage;
    QPushButton *m_reload;
    QPushButton *m_back;
    QPushButton *m_promoSave;
    QMetaObject::Connection m_promoSaveClicked;
    QLabel *m_title;
    kit::KippetCallout *m_banner;
};

} // namespace kippet::offermgmt
