#pragma once

// Pieces every offer management sheet is built from: a plain-text label in
// a kit style and colour, the sheet's top bar (cancellation, title,
// confirmation), a callout that shows only while it has text, and the
// title-and-value row of the deletion sheets.

#include "kit/KippetTheme.h"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;

namespace kippet::kit {
class KippetActionButton;
class KippetCallout;
class KippetCard;
class KippetPage;
class KippetSheet;
}

namespace kippet::offermgmt {

// Wrapping plain text in a style and colour (secondary unless told).
QLabel *plainLabel(const QString &text, kit::TextStyle style, const kit::DynamicColor &tint = kit::secondaryText,
                   QWidget *parent = nullptr);
// Sets a label's text and shows it only while the text is not empty.
void showLine(QLabel *label, const QString &text);
// Sets a callout's text and shows it only while there is one.
void showCallout(kit::KippetCallout *callout, const std::optional<QString> &text);

// The button across the whole width of its container (a card's content).
QWidget *fullWidthButton(QAbstractButton *button, QWidget *parent);

// A small secondary kit button for an action inside a sheet's content; Return
// never presses it.
QPushButton *secondaryButton(const QString &title, QWidget *parent);

// A small busy indicator and a line of secondary text beside it.
QWidget *progressRow(const QString &text, QWidget *parent);

// A labelled choice between two flags, `first` and then `second`; its
// items carry the flag they stand for.
QComboBox *addFlagPicker(QWidget *card, const QString &title, const std::pair<QString, bool> &first,
                         const std::pair<QString, bool> &second);

// What the deletion sheets put after their card: the waiting callout of a
// queued deletion, the error callout and the reload button.
struct DeletionFooter {
    kit::KippetCallout *pending = nullptr;
    kit::KippetCallout *error = nullptr;
    kit::KippetActionButton *reload = nullptr;
};
DeletionFooter addDeletionFooter(kit::KippetPage *page, const QString &pendingText);

// The destructive button of a deletion sheet, across its card.
kit::KippetActionButton *addDestructiveButton(kit::KippetCard *card);

struct SheetBar {
    QLabel *title = nullptr;
    QPushButton *cancel = nullptr;  // none when not asked for
    QPushButton *confirm = nullptr; // none when not asked for
};

// The top bar of a sheet: the cancellation button (Escape) on the leading
// side, the title centred, the confirmation button (Return) trailing.
SheetBar addSheetBar(kit::KippetSheet *sheet, QWidget *host, const QString &title, const QString &cancelTitle,
                     const QString &confirmTitle);

// A title and a value in monospaced digits (secondary), read as one.
class InventoryCountRow : public QWidget {
    Q_OBJECT
public:
    InventoryCountRow(const QString &title, const QString &value, QWidget *parent = nullptr);
    void setValue(const QString &value);
    void setTitleFont(const QFont &font);
    QLabel *titleLabel() const { return m_title; }
    QLabel *valueLabel() const { return m_value; }

private:
    QLabel *m_title;
    QLabel *m_value;
};

} // namespace kippet::offermgmt
