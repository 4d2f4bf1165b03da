#pragma once

// The sidebar row shown while the availability coordinator checks the live
// apps for in-app purchases: "Checking purchases" with the count of apps
// checked, a progress bar, and what was found with an estimate of the time
// left, refreshed every 5 seconds. Also the sidebar's ideal width.

#include "coordinator/PurchaseScanProgress.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QFont;
class QLabel;
class QPropertyAnimation;
class QTimer;

namespace kippet {

// "12 of 40": the apps checked (never more than the total) of the total.
QString purchaseScanCountText(const WharfenPurchaseScanProgress &progress);
// The bar's value from 0 to 1 (0 for an empty scan, 1 at most).
double purchaseScanFraction(const WharfenPurchaseScanProgress &progress);
// What was found ("Now: " and the app before anything was), then, from the
// third app on and until the last, the time left at `date`: "under a minute
// left" or "about N min left".
QString purchaseScanStatusLine(const WharfenPurchaseScanProgress &progress, const QDateTime &date);

// The ideal width of the sidebar column, in points, for the app names: the
// widest name in `bodyFont` plus 118, rounded up, kept within 340 ... 560.
int idealSidebarWidth(const QStringList &names, const QFont &bodyFont);
// The same from the widest name's width (none without names).
int idealSidebarWidthFor(std::optional<qreal> widestName);
// With the kit's body font.
int idealSidebarWidth(const QStringList &names);

// The row's state: the progress shown and the status line at the clock's
// time, moved on every 5 seconds while the row is on screen.
class PurchaseScanProgressState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)

public:
    static constexpr int tickMilliseconds = 5000;

    explicit PurchaseScanProgressState(std::shared_ptr<Clock> clock = Clock::system(), QObject *parent = nullptr);

    const WharfenPurchaseScanProgress &progress() const { return m_progress; }
    void setProgress(const WharfenPurchaseScanProgress &progress);
    QString countText() const { return purchaseScanCountText(m_progress); }
    double fraction() const { return purchaseScanFraction(m_progress); }
    QString statusLine() const { return m_statusLine; }

    // The estimate moves only while ticking (the row is visible).
    void setTicking(bool ticking);
    // Reads the clock again (what every tick does).
    void tick();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Clock> m_clock;
    WharfenPurchaseScanProgress m_progress;
    QString m_statusLine;
    QTimer *m_timer;
};

// A thin accent bar over a hairline track; changes of its value ease out
// over 0.3 seconds (at once under reduced motion).
class ScanProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal shownValue READ shownValue WRITE setShownValue)
public:
    explicit ScanProgressBar(QWidget *parent = nullptr);
    qreal value() const { return m_value; }
    void setValue(qreal value);
    qreal shownValue() const { return m_shown; }
    void setShownValue(qreal value);
    QSize sizeHint() const override { return {100, 4}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_value = 0;
    qreal m_shown = 0;
    QPropertyAnimation *m_animation;
};

class PurchaseScanProgressRow : public QWidget {
    Q_OBJECT
public:
    explicit PurchaseScanProgressRow(std::shared_ptr<Clock> clock = Clock::system(), QWidget *parent = nullptr);
    PurchaseScanProgressState *state() const { return m_state; }
    ScanProgressBar *bar() const { return m_bar; }
    void setProgress(const WharfenPurchaseScanProgress &progress) { m_state->setProgress(progress); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void showStatusLine();

    PurchaseScanProgressState *m_state;
    QLabel *m_count;
    ScanProgressBar *m_bar;
    QLabel *m_status;
};

} // namespace kippet
