/*
 * Supplies the pieces a settings form is put together from: a section with an optional header and
 * footer around a panel, a clickable row, and a row showing a label and its value. The section
 * stacks its rows one pixel apart and the panel paints its hairlines into those gaps, so the
 * spacing and the painting must change together. The clickable row is a push button that paints
 * its states alone and leaves symbol, title and progress bar to child widgets.
 */
#include "views/settings/SettingsForm.h"

#include "kit/KippetSymbol.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace kippet::settings {

using namespace kippet::kit;

namespace {
// One width for every row's symbol, so that the titles line up.
constexpr int symbolColumn = 26;

// The rows' ground: the surface with a hairline border.
class SurfacePanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Needs a layout on the panel, which SettingsSection installs. The half-pixel inset puts a
    // one-pixel border on whole pixels instead of blurring it across two.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius + 2,
                   resolve(Color::kippetSurface, this), resolve(Color::kippetHairline, this));
        // A hairline between shown rows only, so hidden rows leave no trace.
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The line goes above each shown row but the first. With rows 36 high, the second starts
        // at 37 and its line fills pixel row 36, the gap. If the first row is hidden, the second
        // gets no line.
        bool first = true;
        for (int i = 0; i < layout()->count(); ++i) {
            QWidget *row = layout()->itemAt(i)->widget();
            if (!row || row->isHidden())
                continue;
            if (!first)
                painter.fillRect(QRect(0, row->geometry().top() - 1, width(), 1), resolve(Color::kippetHairline, this));
            first = false;
        }
    }
};
} // namespace

// Plain text, so a "<" in a value is shown as typed and not read as markup. The label wraps unless
// the caller turns that off, and has no parent until a layout takes it.
QLabel *noteLabel(const QString &text, TextStyle style, const DynamicColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontFor(style));
    setTextColor(label, color);
    return label;
}

SettingsRow::SettingsRow(const QString &title, const QString &symbol, const DynamicColor &textColor, QWidget *parent)
    : QPushButton(parent)
{
    setFlat(true);
    // The button's own text is not painted, since paintEvent leaves it out; the visible title is
    // the m_title label.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A title in ordinary ink gets a paler symbol; with any other colour the symbol shares the
    // title's.
    const bool plainInk = textColor == Color::kippetInk;
    const QFont font = fontFor(TextStyle::Body);
    m_symbol = new KippetSymbol(symbol, plainInk ? Color::kippetSecondaryInk : textColor, symbolPixelSize(font), this);
    m_symbol->setFixedWidth(symbolColumn);
    m_title = noteLabel(title, TextStyle::Body, textColor);
    m_title->setWordWrap(false);
    m_busy = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage.
    static_cast<QProgressBar *>(m_busy)->setRange(0, 0);
    static_cast<QProgressBar *>(m_busy)->setTextVisible(false);
    m_busy->setFixedSize(40, 6);
    m_busy->setAccessibleName(QStringLiteral("In progress"));
    m_busy->hide();
    // Lets clicks and hovering pass through the children to the button, so the whole row responds
    // as one.
    for (QWidget *child : {static_cast<QWidget *>(m_symbol), static_cast<QWidget *>(m_title), m_busy})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->setSpacing(8);
    layout->addWidget(m_symbol);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_busy);
}

// The title is held in three places, which have to change together: the button's text, its
// accessible name and the visible label.
void SettingsRow::setTitle(const QString &title)
{
    setText(title);
    setAccessibleName(title);
    m_title->setText(title);
}

QString SettingsRow::title() const { return m_title->text(); }

void SettingsRow::setBusy(bool busy) { m_busy->setVisible(busy); }

// Asks whether the bar was hidden and not whether it is visible, so the answer also holds before
// the window is shown.
bool SettingsRow::isBusy() const { return !m_busy->isHidden(); }

// Taken from the children's layout, since QPushButton would measure its own unpainted text.
QSize SettingsRow::sizeHint() const { return layout()->sizeHint(); }

// The base class is not called, or the title would appear twice.
void SettingsRow::paintEvent(QPaintEvent *)
{
    // Only the hover, the press and the focus: the label is the children.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        QColor fill = resolve(Color::kippetInk, this);
        fill.setAlphaF(isDown() ? 0.10 : 0.05);
        painter.fillRect(rect(), fill);
    }
    // The ring lies 2 pixels inside the row and its radius is 2 smaller, so its curve stays
    // parallel to the row's corner.
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), cornerRadius - 2,
                       resolve(Color::kippetAccent, this), resolve(Color::kippetSurface, this));
}

void SettingsRow::changeEvent(QEvent *event)
{
    // The base class handles every change first. EnabledChange also arrives when a parent is
    // disabled, so rows fade with their section.
    QPushButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    // Disabled rows fade, their symbol with them.
    if (isEnabled()) {
        // Removing or replacing the effect deletes the earlier one, so none pile up.
        setGraphicsEffect(nullptr);
    } else {
        auto *fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.4);
        setGraphicsEffect(fade);
    }
}

SettingsSection::SettingsSection(const QString &header, const QString &footer, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        QLabel *title = noteLabel(header, TextStyle::Footnote, Color::kippetSecondaryInk);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        // The same 12 pixels as the rows' side margins, so header, rows and footer share one left
        // edge.
        title->setContentsMargins(12, 0, 12, 0);
        title->setAccessibleName(header);
        layout->addWidget(title);
    }
    m_panel = new SurfacePanel(this);
    m_rows = new QVBoxLayout(m_panel);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(1); // room for the hairlines
    layout->addWidget(m_panel);
    if (!footer.isEmpty()) {
        m_footer = noteLabel(footer, TextStyle::Footnote, Color::kippetSecondaryInk);
        m_footer->setContentsMargins(12, 0, 12, 0);
        layout->addWidget(m_footer);
    }
}

// The panel owns the row from here on, and rows appear in the order they are added.
void SettingsSection::addRow(QWidget *row)
{
    row->setParent(m_panel);
    m_rows->addWidget(row);
}

// The row has no parent; the caller hands it on, for instance to addRow. `valueLabel` may be null;
// otherwise it receives the value's label for later updates, which is valid as long as the row
// lives.
QWidget *valueRow(const QString &label, const QString &value, QLabel **valueLabel)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    QLabel *name = noteLabel(label, TextStyle::Body, Color::kippetInk);
    name->setWordWrap(false);
    QLabel *shown = noteLabel(value, TextStyle::Body, Color::kippetSecondaryInk);
    shown->setWordWrap(false);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Lets the value be selected with the mouse and copied.
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setAccessibleName(label);
    layout->addWidget(name);
    layout->addStretch(1);
    layout->addWidget(shown);
    if (valueLabel)
        *valueLabel = shown;
    return row;
}

} // namespace kippet::settings

#include "moc_SettingsForm.cpp"
