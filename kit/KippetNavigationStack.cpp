/*
 * Keeps pages in a QStackedWidget by depth: index 0 is the root, the last index the page on show.
 * Methods that add or remove pages edit the stack, then call changed(), which shows the last page,
 * updates the back action and emits depthChanged. The back action is simply a pop.
 */
#include "kit/KippetNavigationStack.h"

#include <QAction>

namespace kippet::kit {

KippetNavigationStack::KippetNavigationStack(QWidget *parent)
    : QStackedWidget(parent)
    , m_back(new QAction(QStringLiteral("Back"), this))
{
    m_back->setShortcuts({QKeySequence::Back, QKeySequence(Qt::Key_Back)});
    m_back->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_back->setEnabled(false);
    // The shortcut's scope needs the action on this widget: the keys then work only while the
    // focus is in the stack or one of its pages.
    addAction(m_back);
    connect(m_back, &QAction::triggered, this, [this] { pop(); });
}

void KippetNavigationStack::setRoot(QWidget *root)
{
    while (count() > 0) {
        QWidget *page = widget(count() - 1);
        removeWidget(page);
        page->deleteLater();
    }
    if (root)
        addWidget(root);
    changed();
}

QWidget *KippetNavigationStack::root() const { return count() > 0 ? widget(0) : nullptr; }

void KippetNavigationStack::push(QWidget *page)
{
    if (!page)
        return;
    setCurrentIndex(addWidget(page));
    changed();
}

bool KippetNavigationStack::pop()
{
    if (count() <= 1)
        return false;
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    // removeWidget leaves the page alive, so it is deleted here, but only later, since a button on
    // the page itself may have asked for the pop.
    page->deleteLater();
    setCurrentIndex(count() - 1);
    changed();
    return true;
}

void KippetNavigationStack::popToRoot()
{
    const int before = depth();
    while (count() > 1) {
        QWidget *page = widget(count() - 1);
        removeWidget(page);
        page->deleteLater();
    }
    if (before != depth())
        changed();
}

int KippetNavigationStack::depth() const { return count() > 0 ? count() - 1 : 0; }

QWidget *KippetNavigationStack::top() const { return count() > 0 ? widget(count() - 1) : nullptr; }

void KippetNavigationStack::changed()
{
    if (count() > 0)
        setCurrentIndex(count() - 1);
    m_back->setEnabled(depth() > 0);
    Q_EMIT depthChanged(depth());
}

} // namespace kippet::kit

#include "moc_KippetNavigationStack.cpp"
