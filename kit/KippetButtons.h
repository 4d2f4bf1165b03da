#pragma once

// Kit buttons and number controls (namespace kippet::kit).
//
// KippetActionButton draws one of two kinds: a primary button filled with
// its tint (white text, the tint deepened where white would not read) or a secondary one on the surface colour with a
// hairline border; a destructive role turns the fill, or the secondary text,
// to the danger colour. Inside a container that asks for full-width buttons
// (KippetActionBar) it takes the whole width, elsewhere its natural width.
// A small or mini control size makes it compact.

#include "kit/KippetTheme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <optional>

class QLabel;
class QVariantAnimation;

class QMenu;

namespace kippet::kit {

class SymbolReplace;

struct KippetActionButtonStyle {
    enum class Kind { Primary, Secondary };
    Kind kind = Kind::Primary;
    DynamicColor tint = Color::kippetAccent;

    friend bool operator==(const KippetActionButtonStyle &, const KippetActionButtonStyle &) = default;
};

// The kit's label layout: the symbol at the small image scale, 6 points,
// then the title, centred vertically.
struct KippetButtonLabelStyle {
    static constexpr qreal spacing = 6;
    static QSizeF size(const QFont &font, const QString &symbol, const QString &title);
    // Draws the label centred in `rect`; `replace` (optional) draws the symbol
    // with its replace transition.
    static void paint(QPainter &painter, const QRectF &rect, const QFont &font, const QColor &color, const QString &symbol,
                      const QString &title, const SymbolReplace *replace = nullptr);
};

// The label style as a picture (not a button): symbol and title.
// A picker whose closed face elides the chosen text with "…" where it is
// narrower than the text: in the middle where the end of the texts tells
// the choices apart, at the end otherwise.
class KippetPicker : public QComboBox {
    Q_OBJECT
public:
    explicit KippetPicker(Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr);
    // The chosen text as the closed picker draws it.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
};

class KippetButtonLabel : public QWidget {
    Q_OBJECT
public:
    KippetButtonLabel(const QString &title, const QString &symbol, const QFont &font,
                      const DynamicColor &color = Color::kippetInk, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Narrower than its text, the text shrinks a little, then elides.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_symbol;
    QFont m_font;
    DynamicColor m_color;
};

// Shared behaviour of the kit's buttons: drawn at 40 % opacity when disabled
// and at a lower opacity while pressed, the change eased over 0.15 s; a
// lighter or darker fill under the mouse; the accent focus ring when focus
// came from the keyboard. The cursor stays the arrow, as on the desktop.
class KippetButtonBase : public QPushButton {
    Q_OBJECT
public:
    explicit KippetButtonBase(qreal pressedOpacity, QWidget *parent = nullptr);
    // The opacity the button is drawn at right now.
    qreal drawOpacity() const;
    bool isHovered() const { return m_hovered; }
    // Whether the focus ring is drawn: focused, and not by a click.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // The fill as drawn: changed under the mouse (`surface`: a surface-
    // coloured button rather than a coloured fill).
    QColor hoverFill(const QColor &fill, const QColor &content, bool surface) const;
    // Draws the focus ring around the whole button when it shows one.
    void paintFocus(QPainter &painter, qreal radius) const;

private:
    void animatePressed();
    qreal m_pressedOpacity;
    qreal m_pressOpacity = 1.0;
    QVariantAnimation *m_press = nullptr;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

class KippetActionButton : public KippetButtonBase {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol)
    Q_PROPERTY(bool destructive READ isDestructive WRITE setDestructive)

public:
    KippetActionButton(const QString &title, const QString &symbol = {}, KippetActionButtonStyle style = {},
                       QWidget *parent = nullptr);

    KippetActionButtonStyle buttonStyle() const { return m_style; }
    void setButtonStyle(const KippetActionButtonStyle &style);
    QString symbol() const;
    // Swaps the symbol with the replace transition.
    void setSymbol(const QString &symbol);
    bool isDestructive() const { return m_destructive; }
    void setDestructive(bool destructive);
    // While busy a small spinner turns before the title (it stands still
    // under reduced motion).
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

    bool isFullWidth() const { return fullWidthButtons(this); }
    bool isCompact() const { return kit::isCompact(controlSize(this)); }
    QFont labelFont() const;
    // Primary: white; secondary: the ink, or the danger colour.
    QColor labelColor() const;
    // The fill at rest (not hovered): a primary button's tint, deepened
    // where white text would not read on it.
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void environmentChanged();
    void turnSpinner();
    qreal spinnerSide() const;

    KippetActionButtonStyle m_style;
    bool m_destructive = false;
    bool m_busy = false;
    int m_spinnerTimer = 0;
    int m_spinnerAngle = 0;
    SymbolReplace *m_symbol;
};

// A 40 by 40 square button showing only a symbol in ink on the surface.
class KippetIconButton : public KippetButtonBase {
    Q_OBJECT
public:
    KippetIconButton(const QString &symbol, const QString &accessibleName, QWidget *parent = nullptr);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

// The stepper's minus or plus: a bold glyph, accent while the step is
// possible, in a frame that is all hit area, lightly shaded under the mouse.
// Takes no focus.
class KippetStepperButton : public QAbstractButton {
    Q_OBJECT
public:
    KippetStepperButton(const QString &symbol, const QSize &size, QWidget *parent = nullptr);
    QColor glyphColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_symbol;
    bool m_hovered = false;
};

// Minus button, editable number, plus button. The value is kept within the
// range by the buttons and by typing; a value the caller sets outside the
// range is kept as given.
class KippetStepper : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int minimum READ minimum)
    Q_PROPERTY(int maximum READ maximum)

public:
    KippetStepper(int value, int minimum, int maximum, const QString &accessibilityName, bool large = false,
                  QWidget *parent = nullptr);
    ~KippetStepper() override;

    int value() const { return m_value; }
    void setValue(int value);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setRange(int minimum, int maximum);
    bool isLarge() const { return m_large; }

    void stepDown(); // the larger of the lower bound and value - 1
    void stepUp();   // the smaller of value + 1 and the upper bound
    // Stores a typed number clamped into the range; text that is not a
    // number leaves the value as it was. The field then shows the value.
    void commitText(const QString &text);

    QAbstractButton *minusButton() const { return m_minus; }
    QAbstractButton *plusButton() const { return m_plus; }
    QLineEdit *field() const { return m_field; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void valueChanged(int value);
    // Once per change of the value: the place for a feedback sound or
    // vibration where the desktop offers one.
    void selectionFeedback();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    int m_value;
    int m_minimum;
    int m_maximum;
    bool m_large;
    QString m_accessibilityName;
    QAbstractButton *m_minus;
    QAbstractButton *m_plus;
    QLineEdit *m_field;
};

// A large stepper counting "codes", with an optional caption below.
class QuantityControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)

public:
    QuantityControl(int value, int minimum, int maximum, const std::optional<QString> &caption = std::nullopt,
                    QWidget *parent = nullptr);
    int value() const;
    void setValue(int value);
    void setRange(int minimum, int maximum);
    void setCaption(const std::optional<QString> &caption);
    KippetStepper *stepper() const { return m_stepper; }

Q_SIGNALS:
    void valueChanged(int value);

private:
    KippetStepper *m_stepper;
    QLabel *m_caption;
};

// A small secondary button that opens `menu` (made for it, in the kit
// palette): a screen's "Manage …" menu, readable in either appearance.
KippetActionButton *makeMenuButton(const QString &title, const QString &symbol, QMenu *&menu, QWidget *parent);

// Clamps a number into [minimum, maximum] (the larger of the lower bound and
// the number, then the smaller of that and the upper bound).
int clampToRange(qint64 number, int minimum, int maximum);
// Parses a typed integer in the current locale (grouping allowed), else in
// plain digits; nothing when it is not a number.
std::optional<qint64> parseTypedInteger(const QString &text, const QLocale &locale);

} // namespace kippet::kit
