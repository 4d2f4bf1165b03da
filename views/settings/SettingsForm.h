#pragma once

// The pieces of the Settings form: a section (a header, rows on the
// surface colour, a footer), an action row whose label is a symbol in a
// 26-point column and a title, and a label-and-value row.

#include "kit/KippetTheme.h"

#include <QPushButton>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kippet::kit {
class KippetSymbol;
}

namespace kippet::settings {

// An action row: `title` in `textColor` after `symbol`, which is drawn in the
// secondary ink when the text has the plain ink.
class SettingsRow : public QPushButton {
    Q_OBJECT
public:
    SettingsRow(const QString &title, const QString &symbol, const kit::DynamicColor &textColor,
                QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const;
    // A small busy indicator at the trailing edge.
    void setBusy(bool busy);
    bool isBusy() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    kit::KippetSymbol *m_symbol;
    QLabel *m_title;
    QWidget *m_busy;
};

// A section of the form.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString &header, const QString &footer = {}, QWidget *parent = nullptr);
    // Adds a row to the panel (owned); a hairline separates rows.
    void addRow(QWidget *row);
    QLabel *footerLabel() const { return m_footer; }

private:
    QVBoxLayout *m_rows;
    QWidget *m_panel;
    QLabel *m_footer = nullptr;
};

// "Label   value" with the value in the secondary ink.
QWidget *valueRow(const QString &label, const QString &value, QLabel **valueLabel = nullptr);
// A wrapping plain-text label in that style and colour.
QLabel *noteLabel(const QString &text, kit::TextStyle style, const kit::DynamicColor &color);

} // namespace kippet::settings
