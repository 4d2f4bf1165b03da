#pragma once

// The Settings window's form, drawn from SettingsState: the account
// section, then (while the sync controller is ready) the shared code
// settings, the used-code history and the saved codes, then Support and
// About. It presents the confirmations and sheets its rows ask for. The
// shared code settings and the reservations of unlisted apps belong to
// another area and come in through SettingsSlots.

#include "views/settings/ImportHistoryState.h"
#include "views/settings/SettingsState.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

namespace kippet::kit {
class KippetSymbol;
}

namespace kippet::settings {

class SettingsRow;
class SettingsSection;
class WhatsNewSheet;

struct SettingsSlots {
    // The account's shared code settings, shown in place; none: nothing.
    std::function<QWidget *(WharfenSyncController *, QWidget *parent)> reserveSettings;
    // The reservations of apps no longer listed (window-modal, not yet
    // shown); none: nothing opens.
    std::function<QDialog *(WharfenSyncController *, QWidget *parent)> unlistedBanksSheet;
};

// The used-code history block.
class ImportHistoryView : public QWidget {
    Q_OBJECT
public:
    explicit ImportHistoryView(ImportHistoryState *state, QWidget *parent = nullptr);

    ImportHistoryState *state() const { return m_state; }
    QLabel *rememberedLabel() const { return m_remembered; }
    SettingsRow *resetRow() const { return m_reset; }
    QLabel *waitingLabel() const { return m_waiting; }
    QLabel *resultLabel() const { return m_result; }
    QLabel *errorLabel() const { return m_error; }
    // The confirmation while it shows.
    QMessageBox *confirmation() const { return m_confirm; }
    QPushButton *confirmButton() const;

private:
    void refresh();
    void confirm();

    ImportHistoryState *m_state;
    QLabel *m_remembered;
    SettingsRow *m_reset;
    QLabel *m_waiting;
    QLabel *m_result;
    QWidget *m_errorRow;
    QLabel *m_error;
    QPointer<QMessageBox> m_confirm;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{380, 440};

    SettingsView(SettingsState *state, store::ModelContext *library, SettingsSlots parts = {},
                 QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsState *state() const { return m_state; }
    kit::KippetSymbol *accountBadge() const { return m_badge; }
    QLabel *headlineLabel() const { return m_headline; }
    QLabel *statusLabel() const { return m_status; }
    SettingsRow *syncRow() const { return m_sync; }
    SettingsRow *signOutRow() const { return m_signOut; }
    SettingsRow *returnRow() const { return m_return; }
    SettingsRow *signInRow() const { return m_signIn; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *accountFooter() const { return m_footer; }
    // The blocks shown while ready (null otherwise).
    QWidget *readyBlock() const { return m_ready; }
    ImportHistoryView *historyView() const { return m_history; }
    QWidget *savedCodesSection() const { return m_savedCodes; }
    SettingsRow *unlistedRow() const { return m_unlisted; }
    SettingsRow *contactRow() const { return m_contact; }
    SettingsRow *whatsNewRow() const { return m_whatsNew; }
    QLabel *bundleLabel() const { return m_bundle; }
    // What is open now.
    QMessageBox *returnPrompt() const { return m_prompt; }
    QPushButton *returnPromptButton() const;
    QDialog *whatsNewSheet() const { return m_whatsNewSheet; }
    QDialog *unlistedBanksSheet() const { return m_unlistedSheet; }

    void confirmReturn();
    void presentWhatsNew();
    void presentUnlistedBanks();

private:
    void refresh();
    void updateReadyBlock();
    // The prompt's action button, there only while no blocker stands.
    void showReturnPromptAction();

    SettingsState *m_state;
    store::ModelContext *m_library;
    SettingsSlots m_parts;
    QScrollArea *m_scroll;
    QWidget *m_column;
    kit::KippetSymbol *m_badge;
    QLabel *m_headline;
    QLabel *m_status;
    SettingsRow *m_sync;
    SettingsRow *m_signOut;
    SettingsRow *m_return;
    SettingsRow *m_signIn;
    QWidget *m_errorRow;
    QLabel *m_error;
    QLabel *m_footer;
    QWidget *m_ready = nullptr;
    ImportHistoryView *m_history = nullptr;
    QWidget *m_savedCodes = nullptr;
    SettingsRow *m_unlisted = nullptr;
    SettingsRow *m_contact;
    SettingsRow *m_whatsNew;
    QLabel *m_bundle = nullptr;
    QPointer<QMessageBox> m_prompt;
    QPointer<QDialog> m_whatsNewSheet;
    QPointer<QDialog> m_unlistedSheet;
};

} // namespace kippet::settings
