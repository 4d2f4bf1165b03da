#pragma once

// The kit's ticket artwork (namespace kippet::kit): the ticket outline, the
// small illustrated ticket mark, the floating stack of three marks and the
// white paper ticket frame that holds a caller's content.

#include "kit/KippetTheme.h"

#include <QPainterPath>
#include <QWidget>

class QVBoxLayout;
class QVariantAnimation;

namespace kippet::kit {

// The outline of a ticket: softly curved corners (radius min(H / 5, 18))
// and a notch bowing inwards in the middle of each side (min(H / 6, 16)).
struct TicketShape {
    static qreal cornerRadius(qreal height) { return std::min(height / 5, 18.0); }
    static qreal notchSize(qreal height) { return std::min(height / 6, 16.0); }
    static QPainterPath path(const QRectF &rect);
};

// A small illustrated ticket, exactly width by height, with a soft blue
// shadow below it.
class TicketMark : public QWidget {
    Q_OBJECT
public:
    TicketMark(qreal width, qreal height, QWidget *parent = nullptr);
    QSize sizeHint() const override;

    // Draws the mark (without its shadow) with its top-left corner at the
    // painter's origin.
    static void paint(QPainter &painter, const QSizeF &size);
    // The mark's shadow: colour, radius and offset.
    static QColor shadowColor();
    static constexpr qreal shadowRadius = 18;
    static constexpr QPointF shadowOffset{0, 10};

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSizeF m_size;
};

// Three ticket marks fanned out, 280 × scale by 190 × scale, that swing
// gently between a rest pose and a floating pose while shown. Stands still
// at rest when the desktop asks for reduced animation. The widget adds a
// transparent margin around the stack so the marks' shadows are not cut
// off; stackRect() is the stack itself.
class TicketStack : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool floating READ isFloating NOTIFY floatingChanged)

public:
    explicit TicketStack(qreal scale, QWidget *parent = nullptr);
    qreal scale() const { return m_scale; }
    // Set once the stack has started floating; stays set.
    bool isFloating() const { return m_floating; }
    // 0 at the rest pose, 1 at the floating pose.
    qreal poseProgress() const { return m_progress; }

    struct Pose {
        QSizeF size;
        qreal opacity;
        qreal rotation; // degrees, negative is counter-clockwise
        QPointF offset; // from the stack's centre (across, down)
    };
    // The three marks, back to front, at a point between the two poses.
    QList<Pose> poses(qreal progress) const;

    // The stack's own size, 280 × scale by 190 × scale.
    QSizeF stackSize() const { return {280 * m_scale, 190 * m_scale}; }
    // Where the stack lies in the widget.
    QRectF stackRect() const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void floatingChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateMotion();
    qreal poseTravel() const;

    qreal m_scale;
    bool m_floating = false;
    qreal m_progress = 0;
    qreal m_paintedProgress = 0; // the pose last asked to be painted
    QVariantAnimation *m_animation = nullptr;
};

// A white paper ticket: `top` content, a dashed perforation with half-circle
// notches punched out of both edges, and `bottom` content. Inside it
// everything is drawn in the light appearance, text black by default.
class TicketFrame : public QWidget {
    Q_OBJECT
public:
    explicit TicketFrame(QWidget *top = nullptr, QWidget *bottom = nullptr, QWidget *parent = nullptr);
    void setTop(QWidget *top);
    void setBottom(QWidget *bottom);
    // The vertical centre of the perforation in the frame's coordinates.
    qreal perforationY() const;
    // The paper's outline, notches cut out.
    QPainterPath paperPath() const;

    // One horizontal line through the middle of a rectangle.
    struct Line {
        static QPainterPath path(const QRectF &rect);
    };

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void replaceContent(QVBoxLayout *layout, QWidget *content);

    QVBoxLayout *m_topLayout;
    QVBoxLayout *m_bottomLayout;
    QWidget *m_perforation;
};

} // namespace kippet::kit
