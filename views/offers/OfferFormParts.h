#pragma once

// The pieces the offer screens build their grouped forms from: a section
// (header, rows on a raised surface, footer), a picker over ChoiceRows whose
// disabled rows stay visible, and tinted plain-text labels.

#include "kit/KippetButtons.h"
#include "kit/KippetTheme.h"
#include "views/offers/OfferClassifyState.h"

#include <QComboBox>
#include <QWidget>

class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kippet::offers {

// A plain-text label in a text style, wrapping, tinted (secondary text
// unless told), following the appearance.
QLabel *formLabel(const QString &text, kit::TextStyle style, const kit::DynamicColor &tint = kit::secondaryText,
                  QWidget *parent = nullptr);
// Sets the text only when it differs (keeps the cursor of a field being edited).
void showText(QLineEdit *field, const QString &text);
// A field with an accessible name and the label as placeholder.
QLineEdit *formField(const QString &label, QWidget *parent = nullptr);

class ChoicePicker : public kit::KippetPicker {
    Q_OBJECT
public:
    ChoicePicker(const QString &accessibleName, QWidget *parent = nullptr);
    // Shows the rows (disabled ones greyed, not choosable) and the stored value.
    void show(const ChoiceRows &rows, const QString &value);

Q_SIGNALS:
    // The user chose a row.
    void chosen(const QString &value);

private:
    ChoiceRows m_rows;
};

// A grouped form section: an optional header, labelled rows on a rounded
// surface, an optional footer.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString &header = {}, const QString &footer = {}, QWidget *parent = nullptr);

    // A row with a label (none: the widget spans the row).
    void addRow(const QString &label, QWidget *field);
    void addRow(QWidget *wide);
    void setRowShown(QWidget *field, bool shown);
    // The label of a row added with one.
    QLabel *labelFor(QWidget *field) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_surface;
    QFormLayout *m_rows;
};

// The page behind grouped sections: the canvas colour, sections stacked.
class FormCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FormCanvas(QWidget *parent = nullptr);
    QVBoxLayout *sections() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
};

} // namespace kippet::offers
