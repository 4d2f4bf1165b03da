#pragma once

// The "Shared code settings" section, drawn from ReserveSettingsState, as a
// widget the Settings window places in its form.

#include "views/offers/ReserveSettingsState.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kippet::kit {
class KippetCountRow;
}

namespace kippet::offers {

class FormSection;

class WharfenReserveSettings : public QWidget {
    Q_OBJECT
public:
    explicit WharfenReserveSettings(WharfenSyncController *sync, QWidget *parent = nullptr);

    ReserveSettingsState *state() const { return m_state; }
    QPushButton *saveButton() const { return m_save; }
    kit::KippetCountRow *webCountRow() const { return m_web; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ReserveSettingsState *m_state;
    FormSection *m_section;
    kit::KippetCountRow *m_offline, *m_web;
    QCheckBox *m_share;
    QLabel *m_noPolicy, *m_waiting;
    QPushButton *m_save;
    bool m_appeared = false;
};

} // namespace kippet::offers
