#pragma once

// A small indeterminate busy indicator: an arc turning round a faint ring
// while it is on screen. It stands still under reduced motion.

#include <QWidget>

class QPainter;

namespace kippet::kit {

// The spinner's picture: a faint `track` ring and an arc in `arc` that
// starts `angle` degrees clockwise from the top.
void paintSpinner(QPainter &painter, const QRectF &square, int angle, const QColor &track, const QColor &arc);

class KippetSpinner : public QWidget {
    Q_OBJECT
public:
    explicit KippetSpinner(QWidget *parent = nullptr, int side = 14);
    QSize sizeHint() const override { return {m_side, m_side}; }
    // Whether the arc is turning right now.
    bool isTurning() const { return m_timer != 0; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_side;
    int m_timer = 0;
    int m_angle = 0;
};

} // namespace kippet::kit
