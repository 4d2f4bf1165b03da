#pragma once

// The live countdown of Apple's activation window of newly created codes:
// a progress ring, "Activating" (or "Some activating") and the time left,
// redrawn every second while it is on screen. When the window has ended the
// full chip reads "Should be active now"; the compact one shows nothing.
// Lists that draw rows themselves paint the chip with paint().

#include "kit/KippetTheme.h"
#include "kit/PeriodicTimeline.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

namespace kippet::kit {

class StatusDot;

class ActivationCountdownChip : public QWidget {
    Q_OBJECT
public:
    using Now = PeriodicTimeline::Now;

    static constexpr std::chrono::milliseconds tickInterval{1000};

    ActivationCountdownChip(const QDateTime &start, const QDateTime &end, bool partial, bool compact,
                            QWidget *parent = nullptr);

    void setWindow(const QDateTime &start, const QDateTime &end);
    void setPartial(bool partial);
    // The clock the chip reads (the system's unless a test sets one).
    void setClock(Now now);
    QDateTime now() const { return m_timeline->now(); }
    // Reads the clock again (what every tick does).
    void tick();
    bool isTicking() const;

    // ---- what the chip shows at `now` ----
    static bool isRunning(const QDateTime &end, const QDateTime &now) { return now < end; }
    static QString label(bool partial);
    // The time left as hours, minutes and seconds ("0:59:30").
    static QString timerText(const QDateTime &end, const QDateTime &now);
    // "Codes activating. About 2 minutes left, ready around 3:41 PM."
    static QString accessibleText(const QDateTime &end, const QDateTime &now);
    // How much of the window has passed, 0 to 1.
    static qreal ringProgress(const QDateTime &start, const QDateTime &end, const QDateTime &now);
    static inline const QString endedText = QStringLiteral("Should be active now");

    // Drawing while the window runs, for lists that paint their rows.
    static QFont font(bool compact);
    static QSizeF runningSize(bool partial, bool compact, const QDateTime &end, const QDateTime &now);
    static void paintRunning(QPainter &painter, const QRectF &rect, const QDateTime &start, const QDateTime &end,
                             bool partial, bool compact, const QDateTime &now, const QWidget *colorSource);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QDateTime m_start;
    QDateTime m_end;
    bool m_partial;
    bool m_compact;
    QDateTime m_shownAt;
    PeriodicTimeline *m_timeline;
    StatusDot *m_ended;
};

} // namespace kippet::kit
