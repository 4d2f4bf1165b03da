#pragma once

// Kit containers (namespace kippet::kit): the bordered card, the centred
// scrolling page that reports when it has scrolled past its header, the
// section title row, the inline callout, the floating toast, the bottom
// action bar (its kit buttons take the full width), the window backdrop and
// the labelled count row.

#include "kit/KippetTheme.h"

#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QLabel;
class QAbstractButton;
class QVBoxLayout;
class QParallelAnimationGroup;

namespace kippet::kit {

class KippetSymbol;

// `content` wrapped for a resizable scroll area so that the area scrolls only
// when the content is taller than it at the width it shows: a wrapped text's
// height at its narrowest no longer counts as the least height.
QWidget *fittingScrollContent(QWidget *content);

// A one-line plain-text label that elides its text with "…" where it is
// narrower than the text (at the end, or in the middle where the end tells
// texts apart); text() keeps the whole text. Its colour and font roles apply
// as to any label.
class KippetElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit KippetElidedLabel(const QString &text = {}, Qt::TextElideMode mode = Qt::ElideRight,
                               QWidget *parent = nullptr);
    // The text as drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
};

// A label that keeps the heights it gave for widths until its text, font or
// margins change: nested layouts ask a wrapped label the same question many
// times while they settle, and each answer lays the text out again. Reads
// as a plain QLabel.
class KippetWrappedLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override;

private:
    struct Measured {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        bool wordWrap = false;
        Qt::TextFormat format = Qt::AutoText;
        Qt::Alignment alignment;
        bool operator==(const Measured &) const = default;
    };
    mutable Measured m_measured;
    mutable QHash<int, int> m_heights;
};

// The palette's canvas colour under a whole window; put the window's content
// inside it.
class KippetBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit KippetBackdrop(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A horizontal divider: one point of the hairline colour across the width,
// as quiet on a dark sheet as on a light one.
class KippetDivider : public QWidget {
    Q_OBJECT
public:
    explicit KippetDivider(QWidget *parent = nullptr);
    QColor lineColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Content in a column (spacing 12) inset by `padding`, on the surface colour
// with a hairline border, as wide as offered.
class KippetCard : public QWidget {
    Q_OBJECT
public:
    explicit KippetCard(qreal padding, QWidget *parent = nullptr);
    QVBoxLayout *contentLayout() const { return m_layout; }
    void addWidget(QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
};

// A vertical scroll view on the canvas colour holding a column (spacing 16)
// at most `maxWidth` wide, inset 16, centred, with a thin flat scroll bar. `scrolledPastHeader` turns
// true once the content has scrolled strictly more than `headerHeight`; it
// changes (and signals) once per crossing.
class KippetPage : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool scrolledPastHeader READ isScrolledPastHeader NOTIFY scrolledPastHeaderChanged)

public:
    KippetPage(qreal maxWidth, qreal headerHeight, QWidget *parent = nullptr);
    QVBoxLayout *contentLayout() const { return m_layout; }
    void addWidget(QWidget *widget);
    bool isScrolledPastHeader() const { return m_scrolledPastHeader; }
    qreal headerHeight() const { return m_headerHeight; }
    QWidget *column() const { return m_column; }

    // How the caller eases its own change when the flag flips (0.18 s).
    static constexpr int headerAnimationMilliseconds = 180;
    // The scroll bar: thin and flat, its handle in the secondary ink.
    static constexpr int scrollBarWidth = 10;

Q_SIGNALS:
    void scrolledPastHeaderChanged(bool scrolledPastHeader);

private:
    void scrolled(int offset);

    QVBoxLayout *m_layout;
    QWidget *m_column;
    qreal m_headerHeight;
    bool m_scrolledPastHeader = false;
};

// Headline title, a spacer and an optional trailing text (subheadline,
// secondary). The symbol is kept but not drawn.
class KippetSectionTitle : public QWidget {
    Q_OBJECT
public:
    KippetSectionTitle(const QString &title, const std::optional<QString> &symbol = std::nullopt,
                       const std::optional<QString> &trailing = std::nullopt, QWidget *parent = nullptr);
    QString title() const;
    std::optional<QString> symbol() const { return m_symbol; }
    std::optional<QString> trailing() const { return m_trailingText; }
    void setTrailing(const std::optional<QString> &trailing);

private:
    void alignBaselines();

    QLabel *m_title;
    QLabel *m_trailing;
    std::optional<QString> m_symbol;
    std::optional<QString> m_trailingText;
};

// A wrapping line of text (callout font, ink) with a tinted symbol before
// it, centred on the first line; no background. As high as its text needs.
class KippetCallout : public QWidget {
    Q_OBJECT
public:
    KippetCallout(const QString &text, const QString &symbol, const DynamicColor &tint, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;
    KippetSymbol *symbolView() const { return m_symbol; }
    QLabel *label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Placement {
        QRect symbol;
        QRect label;
        int height;
    };
    Placement place(int width) const;
    void placeChildren();

    KippetSymbol *m_symbol;
    QLabel *m_label;
};

// A floating capsule with a tinted symbol and at most two lines of text,
// casting the soft shadow of a floating surface. It has no timer: the screen
// showing it decides when it leaves.
class KippetToast : public QWidget {
    Q_OBJECT
public:
    KippetToast(const QString &text, const QString &symbol, const DynamicColor &tint, QWidget *parent = nullptr);
    // How far the toast's shadow reaches below it: room its parent leaves.
    static int shadowRoom();
    QString text() const { return m_text; }
    void setText(const QString &text);
    // The text as drawn, at most two lines.
    QStringList shownLines() const;

    // Moves in from the top edge while fading in; out the same way (hidden
    // at the end). Immediate under reduced motion.
    void appear();
    void disappear();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void animate(bool in);

    QString m_text;
    QString m_symbol;
    DynamicColor m_tint;
    SoftShadowEffect *m_effect;
    QParallelAnimationGroup *m_motion = nullptr;
    std::optional<QPoint> m_restPos;
};

// A centred column (spacing 8) at most 520 wide on the canvas colour, inset
// 16 across, 8 at the top and 12 at the bottom; kit action buttons inside
// take its full width.
class KippetActionBar : public QWidget {
    Q_OBJECT
public:
    explicit KippetActionBar(QWidget *parent = nullptr);
    QVBoxLayout *contentLayout() const { return m_layout; }
    void addWidget(QWidget *widget);
    void addLayout(QBoxLayout *layout);
    QWidget *column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QWidget *m_column;
};

// A labelled row: the title, then a number field (64 wide, right-aligned)
// and, when asked for, the stepper's minus and plus over the range, each on
// a kit panel. Typed numbers are stored as typed; only the buttons keep to
// the range.
class KippetCountRow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)

public:
    KippetCountRow(const QString &title, int value, int minimum, int maximum, bool showsStepper,
                   QWidget *parent = nullptr);
    ~KippetCountRow() override;
    int value() const { return m_value; }
    void setValue(int value);
    void setRange(int minimum, int maximum);
    // Stores a typed number as it is; text that is not a number leaves the
    // value unchanged.
    void commitText(const QString &text);

    QLineEdit *field() const { return m_field; }
    QLabel *label() const { return m_label; }
    QAbstractButton *plusButton() const { return m_plus; }
    QAbstractButton *minusButton() const { return m_minus; }

Q_SIGNALS:
    void valueChanged(int value);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    int m_value;
    int m_minimum;
    int m_maximum;
    QLabel *m_label;
    QLineEdit *m_field;
    QAbstractButton *m_plus = nullptr;
    QAbstractButton *m_minus = nullptr;
};

} // namespace kippet::kit
