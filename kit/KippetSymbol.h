#pragma once

// A named symbol as a widget, and the symbol effects of the kit: a repeating
// bounce and the replace transition when one symbol gives way to another.
// Both stand still when the desktop asks for reduced animation.

#include "kit/KippetTheme.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QVariantAnimation;

namespace kippet::kit {

// Gives a button the symbol before its title: the kit's action buttons draw
// it in their label's colour, other buttons take it as their icon in `tint`,
// drawn again when the appearance changes.
void setButtonSymbol(QAbstractButton *button, const QString &symbol, const DynamicColor &tint);

// Draws a symbol that can be swapped with the replace transition: the old
// symbol shrinks and fades out while the new one grows in.
class SymbolReplace : public QObject {
    Q_OBJECT
public:
    // `target` is repainted on every step of the transition.
    SymbolReplace(QWidget *target, const QString &symbol);

    QString symbol() const { return m_current; }
    // Swaps to `symbol`, animated when the target is visible and motion is
    // allowed; no change for the same name.
    void setSymbol(const QString &symbol);
    bool isAnimating() const;
    void paint(QPainter &painter, const QRectF &rect, const QColor &color, qreal weight = 0) const;

private:
    QPointer<QWidget> m_target;
    QString m_current;
    QString m_previous;
    qreal m_progress = 1.0;
    QVariantAnimation *m_animation = nullptr;
};

class KippetSymbol : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    Q_PROPERTY(bool bouncing READ isBouncing WRITE setBouncing NOTIFY bouncingChanged)

public:
    KippetSymbol(const QString &symbol, const DynamicColor &tint, qreal pixelSize, QWidget *parent = nullptr);

    QString symbol() const { return m_replace->symbol(); }
    void setSymbol(const QString &symbol);
    void setTint(const DynamicColor &tint);
    DynamicColor tint() const { return m_tint; }
    void setPixelSize(qreal pixelSize);
    qreal pixelSize() const { return m_pixelSize; }

    // A repeating bounce while true (and while motion is allowed).
    bool isBouncing() const { return m_bouncing; }
    void setBouncing(bool bouncing);
    // Whether the bounce is moving right now (false under reduced motion).
    bool isBounceRunning() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void symbolChanged();
    void bouncingChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateBounce();

    SymbolReplace *m_replace;
    DynamicColor m_tint;
    qreal m_pixelSize;
    bool m_bouncing = false;
    qreal m_bounceOffset = 0;
    QVariantAnimation *m_bounce = nullptr;
};

} // namespace kippet::kit
