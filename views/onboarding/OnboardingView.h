#pragma once

// The introduction's widget, drawn from OnboardingState: the current page
// (illustration, eyebrow, title, paragraph) sliding in from the side it
// comes from (shown at once under reduced motion), the page indicator, and
// Back and the primary button (Return). A horizontal mouse drag over the
// page pages too.

#include "views/onboarding/OnboardingDemos.h"
#include "views/onboarding/OnboardingState.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace kippet::onboarding {

// The row of capsules under the pages; one element for accessibility.
class PageIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PageIndicator(QWidget *parent = nullptr);
    void setPage(int page, int count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_page = 0;
    int m_count = 1;
};

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    OnboardingView(OnboardingState *state, GenerateDemo::ChipFactory chip = {}, QWidget *parent = nullptr);

    OnboardingState *state() const { return m_state; }
    QWidget *pageWidget() const { return m_pageWidget; }
    PageIndicator *indicator() const { return m_indicator; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *primaryButton() const { return m_primary; }
    QLabel *titleLabel() const;
    QLabel *paragraphLabel() const;
    // The demo on the current page, if it has one.
    GenerateDemo *generateDemo() const;
    HandOutDemo *handOutDemo() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildPage(const OnboardingState::Page &page);
    void showCurrentPage(bool animated);
    void refreshTexts();

    OnboardingState *m_state;
    GenerateDemo::ChipFactory m_chip;
    QWidget *m_pageArea;
    QPointer<QWidget> m_pageWidget;
    PageIndicator *m_indicator;
    QPushButton *m_back;
    QPushButton *m_primary;
    std::optional<QPointF> m_pressAt;
};

} // namespace kippet::onboarding
