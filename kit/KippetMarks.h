#pragma once

// Kit stock and status marks (namespace kippet::kit): the inventory bar, the
// status dot and the stat tile with its rolling digits.

#include "kit/KippetTheme.h"

#include <QWidget>

class QVariantAnimation;

namespace kippet::kit {

// A 4-point-high track with a tinted fill from the leading edge for the part
// of a stock that is left. Any stock at all shows at least 4 points.
class InventoryBar : public QWidget {
    Q_OBJECT
public:
    InventoryBar(int available, int total, const DynamicColor &tint, QWidget *parent = nullptr);
    void setCounts(int available, int total);
    void setTint(const DynamicColor &tint);
    int available() const { return m_available; }
    int total() const { return m_total; }

    // The filled width for a bar `width` wide.
    static qreal filledWidth(int available, int total, qreal width);

    QSize sizeHint() const override { return {100, 4}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_available;
    int m_total;
    DynamicColor m_tint;
};

// A 7-point tinted dot before a one-line caption (medium, secondary).
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(const QString &text, const DynamicColor &tint, QWidget *parent = nullptr);
    void setText(const QString &text);
    void setTint(const DynamicColor &tint);
    QString text() const { return m_text; }
    // The text as drawn in the current width (one line, elided).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    DynamicColor m_tint;
};

// One large count (locale grouping, bold) over a caption of at most two
// lines. A change made with animate = true rolls the changed digits.
class StatTile : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)

public:
    StatTile(int value, const QString &label, QWidget *parent = nullptr);
    int value() const { return m_value; }
    void setValue(int value) { setValue(value, false); }
    void setValue(int value, bool animate);
    QString label() const { return m_label; }
    void setLabel(const QString &label);

    // The value as shown: an integer with the locale's grouping.
    QString valueText() const;
    // The font size factor the value is drawn at: the largest that fits,
    // down to 0.6.
    qreal valueScale() const;
    // The value as drawn: cut only when even the smallest size is too wide.
    QString shownValueText() const;
    bool isRolling() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateAccessibleName();

    int m_value;
    QString m_label;
    QString m_previousText;
    qreal m_roll = 1.0;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace kippet::kit
