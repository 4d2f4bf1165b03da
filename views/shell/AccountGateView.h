#pragma once

// The sign-in gate's window content, drawn from AccountGateState: the
// ticket stack, the title and message, the action block of the current
// face, the error callout and "Contact Support". Short content is centred
// in the window; long content scrolls.

#include "views/shell/AccountGateState.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
} // namespace kippet::kit

namespace kippet::shell {

class AccountGateView : public QWidget {
    Q_OBJECT
public:
    explicit AccountGateView(AccountGateState *state, QWidget *parent = nullptr);

    AccountGateState *state() const { return m_state; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QWidget *progressBlock() const { return m_progress; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QPushButton *startOverButton() const { return m_startOver; }
    kit::KippetActionButton *signInButton() const { return m_signIn; }
    QPushButton *setupLink() const { return m_setup; }
    kit::KippetActionButton *downloadButton() const { return m_download; }
    QPushButton *signOutButton() const { return m_signOut; }
    kit::KippetCallout *callout() const { return m_callout; }
    QPushButton *contactSupportButton() const { return m_support; }
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    AccountGateState *m_state;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QLabel *m_title;
    QLabel *m_message;
    QWidget *m_progress;
    QLabel *m_progressLabel;
    QPushButton *m_startOver;
    kit::KippetActionButton *m_signIn;
    QPushButton *m_setup;
    kit::KippetActionButton *m_download;
    QPushButton *m_signOut;
    kit::KippetCallout *m_callout;
    QPushButton *m_support;
};

} // namespace kippet::shell
