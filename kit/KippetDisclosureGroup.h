#pragma once

// A titled group whose content shows only while it is expanded; the title
// row is a button with a chevron that turns with the state (Space or Return
// toggles it from the keyboard).

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace kippet::kit {

class KippetDisclosureGroup : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
public:
    explicit KippetDisclosureGroup(const QString &title, QWidget *content = nullptr, bool expanded = false,
                                   QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QToolButton *header() const { return m_header; }
    // A symbol before the title, after the chevron ("info.circle").
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void refresh();
    QToolButton *m_header;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QString m_symbol;
    bool m_expanded;
};

} // namespace kippet::kit
