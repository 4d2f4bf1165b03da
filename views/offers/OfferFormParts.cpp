/*
 * Builds the widgets that the offer forms are laid out with: plain-text labels, line edits, a
 * combo box fed by ChoiceRows, and sections that hold a form layout on a painted surface. State
 * goes in through show and showText, which leave alone what already matches. A user's pick comes
 * out through the chosen signal, which show does not raise. Sections go into the canvas layout,
 * and both classes resolve their background colour at each paint.
 */
#include "views/offers/OfferFormParts.h"

#include "platform/appearance/Palette.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace kippet::offers {

using namespace kippet::kit;

QLabel *formLabel(const QString &text, TextStyle style, const DynamicColor &tint, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(fontFor(style));
    setTextColor(label, tint);
    return label;
}

void showText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

QLineEdit *formField(const QString &label, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setAccessibleName(label);
    field->setPlaceholderText(label);
    return field;
}

ChoicePicker::ChoicePicker(const QString &accessibleName, QWidget *parent)
    : kit::KippetPicker(Qt::ElideRight, parent)
{
    setAccessibleName(accessibleName);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    connect(this, &QComboBox::activated, this, [this](int row) {
        // The row is an index into m_rows, so show must keep that list in the same order as the
        // model. Qt raises activated for a user's choice and not for setCurrentIndex.
        if (row >= 0 && row < m_rows.size() && m_rows[row].enabled)
            Q_EMIT chosen(m_rows[row].value);
    });
}

void ChoicePicker::show(const ChoiceRows &rows, const QString &value)
{
    // Clearing and refilling the model moves the current index; blocking the picker's signals
    // keeps that from looking like a change made by the user.
    const QSignalBlocker blocker(this);
    if (rows != m_rows) {
        m_rows = rows;
        // The enabled flag sits on QStandardItem, so this relies on the picker holding a
        // QStandardItemModel, which QComboBox installs by default.
        auto *items = qobject_cast<QStandardItemModel *>(model());
        items->clear();
        for (const ChoiceRow &row : rows) {
            auto *item = new QStandardItem(row.label);
            item->setEnabled(row.enabled);
            items->appendRow(item);
        }
    }
    setCurrentIndex(choiceIndex(m_rows, value));
}

FormSection::FormSection(const QString &header, const QString &footer, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        auto *title = formLabel(header, TextStyle::Footnote, secondaryText, this);
        title->setFont(fontFor(TextStyle::Footnote, QFont::DemiBold));
        layout->addWidget(title);
    }
    m_surface = new QWidget(this);
    m_surface->setObjectName(QStringLiteral("surface"));
    m_rows = new QFormLayout(m_surface);
    m_rows->setContentsMargins(12, 10, 12, 10);
    // Rows that wrap would make the section's height depend on its width,
    // and a row shown later would then not grow it.
    m_rows->setRowWrapPolicy(QFormLayout::DontWrapRows);
    m_rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addWidget(m_surface);
    if (!footer.isEmpty())
        layout->addWidget(formLabel(footer, TextStyle::Caption, secondaryText, this));
    useKitPalette(this);
}

void FormSection::addRow(const QString &label, QWidget *field)
{
    auto *title = new QLabel(label, m_surface);
    title->setTextFormat(Qt::PlainText);
    title->setBuddy(field);
    // A name set earlier, for instance by formField or ChoicePicker, wins over the row label.
    if (field->accessibleName().isEmpty())
        field->setAccessibleName(label);
    m_rows->addRow(title, field);
}

void FormSection::addRow(QWidget *wide)
{
    m_rows->addRow(wide);
}

void FormSection::setRowShown(QWidget *field, bool shown)
{
    // The form layout hides the row's label together with the field.
    m_rows->setRowVisible(field, shown);
}

QLabel *FormSection::labelFor(QWidget *field) const
{
    return qobject_cast<QLabel *>(m_rows->labelForField(field));
}

void FormSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The surface is a direct child, so its geometry is already in this widget's coordinates and
    // the rounded shape lands exactly behind the rows.
    path.addRoundedRect(QRectF(m_surface->geometry()), cornerRadius, cornerRadius);
    painter.fillPath(path, resolve(Color::kippetSurface, this));
}

FormCanvas::FormCanvas(QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 12, 16, 16);
    m_layout->setSpacing(18);
    useKitPalette(this);
}

void FormCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), resolve(Color::kippetCanvas, this));
}

} // namespace kippet::offers

#include "moc_OfferFormParts.cpp"
