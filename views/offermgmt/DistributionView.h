#pragma once

// The Promo Page editor over DistributionState: a grouped form with the
// switch and the count, or "Loading Promo Page…", or Try Again, and the
// controller's error. Embedded in the offer editing sheet it is a page with
// a back control; on its own it is DistributionSheet with Cancel.

#include "kit/KippetSheet.h"
#include "views/offermgmt/DistributionState.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kippet::kit {
class KippetCallout;
class KippetCountRow;
}
namespace kippet::offers {
class FormSection;
}

namespace kippet::offermgmt {

class DistributionView : public QWidget {
    Q_OBJECT
public:
    DistributionView(DistributionState *state, QWidget *parent = nullptr);
    ~DistributionView() override;

    DistributionState *state() const { return m_state; }
    QCheckBox *pageSwitch() const { return m_switch; }
    kit::KippetCountRow *countRow() const { return m_count; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    // Starts the load when first shown.
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    QPointer<DistributionState> m_state;
    QLabel *m_header;
    offers::FormSection *m_section;
    offers::FormSection *m_counts;
    offers::FormSection *m_loadingRow;
    offers::FormSection *m_retrySection;
    QPushButton *m_tryAgain;
    QCheckBox *m_switch;
    kit::KippetCountRow *m_count;
    QLabel *m_available;
    QLabel *m_held;
    kit::KippetCallout *m_error;
    bool m_loadStarted = false;
};

class DistributionSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    DistributionSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, const WharfenPromoPool &pool,
                      QWidget *parent = nullptr);
    ~DistributionSheet() override;
    DistributionState *state() const { return m_state; }
    DistributionView *view() const { return m_view; }
    QPushButton *saveButton() const { return m_save; }

private:
    void refresh();
    QPointer<DistributionState> m_state;
    DistributionView *m_view;
    QPushButton *m_save;
};

} // namespace kippet::offermgmt
