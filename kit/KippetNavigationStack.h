#pragma once

// The detail pane's navigation: a root page and the pages pushed over it,
// one showing at a time. Popping deletes the page; back is a pop that the
// keyboard (Alt+Left, the Back key) and the pane's own back button reach.

#include <QPointer>
#include <QStackedWidget>

class QAction;

namespace kippet::kit {

class KippetNavigationStack : public QStackedWidget {
    Q_OBJECT
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
public:
    explicit KippetNavigationStack(QWidget *parent = nullptr);

    // Replaces everything with a new root page (owned).
    void setRoot(QWidget *root);
    QWidget *root() const;
    // Shows `page` (owned) over the current one.
    void push(QWidget *page);
    // Removes and deletes the top page; false at the root.
    bool pop();
    void popToRoot();
    // Pages over the root.
    int depth() const;
    QWidget *top() const;
    // Enabled while there is a page to go back from.
    QAction *backAction() const { return m_back; }

Q_SIGNALS:
    void depthChanged(int depth);

private:
    void changed();
    QAction *m_back;
};

} // namespace kippet::kit
