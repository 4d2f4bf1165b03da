#pragma once

// What Apple reports about an offer's or a batch's codes, as a status dot
// (or, while an activation window runs, the countdown chip), redrawn every
// 5 seconds while it is on screen. Clicking it (or Space) opens a
// popover with the presentation's title, symbol and detail.

#include "kit/KippetTheme.h"
#include "kit/PeriodicTimeline.h"
#include "library/verification/AppleVerificationPresentation.h"

#include <QDateTime>
#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace kippet::kit {

class ActivationCountdownChip;
class StatusDot;

// What a badge is made with; any may be absent.
struct VerificationBadgeInputs {
    std::optional<AppleVerificationPresentation> presentation;
    std::optional<WharfenAppleOfferVerification> offer;
    std::optional<WharfenAppleBatchVerification> batch;
    std::optional<WharfenActivationTiming> timing;
};

class AppleVerificationBadge : public QAbstractButton {
    Q_OBJECT
public:
    using Now = PeriodicTimeline::Now;

    static constexpr std::chrono::milliseconds tickInterval{5000};

    explicit AppleVerificationBadge(VerificationBadgeInputs inputs, QWidget *parent = nullptr);

    void setInputs(VerificationBadgeInputs inputs);
    void setClock(Now now);
    void tick();
    bool isTicking() const;

    // The presentation shown at `now`: the offer's, else the batch's, else the
    // timing's, else the given one, else "Not verified".
    static AppleVerificationPresentation chosenPresentation(const VerificationBadgeInputs &inputs,
                                                            const QDateTime &now);
    // The kit colour of a presentation, by its symbol.
    static DynamicColor tint(const AppleVerificationPresentation &presentation);
    // Whether the countdown chip stands in for the dot at `now`.
    static bool showsCountdown(const AppleVerificationPresentation &presentation, const QDateTime &now);

    const AppleVerificationPresentation &shown() const { return m_shown; }
    bool isShowingCountdown() const;
    bool isShowingDetails() const;
    // Opens the details popover (what a click does).
    void showDetails();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    VerificationBadgeInputs m_inputs;
    AppleVerificationPresentation m_shown;
    PeriodicTimeline *m_timeline;
    QHBoxLayout *m_layout;
    StatusDot *m_dot;
    ActivationCountdownChip *m_chip;
    QPointer<QWidget> m_popover;
};

} // namespace kippet::kit
