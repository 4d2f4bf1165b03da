#pragma once

// The main window's small overlays, each drawn from its inputs alone: the
// copied banner, the detail pane's placeholder, the dashed drop overlay
// (which takes no input: clicks and drops reach the window beneath) and the
// card shown while an import runs. All texts from the controllers are plain
// text.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace kippet::kit {
class KippetToast;
class KippetSymbol;
class TicketStack;
} // namespace kippet::kit

namespace kippet::shell {

// "Copied " and the text, even when the text is empty.
QString copiedBannerText(const QString &text);
// The placeholder's message for that many live apps.
QString detailPlaceholderMessage(int appCount);
// The progress card's label: the status as given, else "Reading CSV…".
QString importProgressLabel(const std::optional<QString> &status);
// "<n> more imports queued", none below 1.
std::optional<QString> importQueuedText(int queued);

// The copied banner is the kit toast with the success tint.
kit::KippetToast *makeCopiedBanner(const QString &text, QWidget *parent = nullptr);

class DetailPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit DetailPlaceholder(int appCount, QWidget *parent = nullptr);
    void setAppCount(int appCount);
    int appCount() const { return m_appCount; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_appCount;
    kit::TicketStack *m_stack;
    QLabel *m_title;
    QLabel *m_message;
};

class DropTargetOverlay : public QWidget {
    Q_OBJECT
public:
    explicit DropTargetOverlay(QWidget *parent = nullptr);
    // The card in the middle (for tests and pictures).
    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_card;
    kit::KippetSymbol *m_symbol;
};

class ImportProgressCard : public QWidget {
    Q_OBJECT
public:
    explicit ImportProgressCard(QWidget *parent = nullptr);
    void setProgress(const std::optional<QString> &status, int queued);
    QLabel *statusLabel() const { return m_status; }
    QLabel *queuedLabel() const { return m_queued; }
    QProgressBar *indicator() const { return m_indicator; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QProgressBar *m_indicator;
    QLabel *m_status;
    QLabel *m_queued;
};

} // namespace kippet::shell
