/*
 * Reuses the widgets of a box layout from one redraw to the next by remembering them under string
 * keys. A KeyedPass puts its number on a shared stack; place() stamps each part asked for with the
 * current number and sets it right after the part placed before it. When the pass object goes,
 * every KeyedParts below its root sweeps out the entries without that stamp. Passes must therefore
 * end in the reverse order of their start, which scoped objects give.
 */
#include "kit/KippetKeyedParts.h"

#include <QBoxLayout>

#include <algorithm>

namespace kippet::kit {

namespace {
// The passes under way, innermost last (a redraw may start another one's).
std::vector<quint64> s_passes;
// Numbers are incremented before use, so the first pass is 1 and 0 is left to mean that no pass is
// under way.
quint64 s_lastPass = 0;
quint64 currentPass()
{
    return s_passes.empty() ? 0 : s_passes.back();
}
} // namespace

KeyedParts::KeyedParts(QBoxLayout *layout, int leading)
    : QObject(layout), m_layout(layout), m_leading(leading)
{
}

KeyedParts *KeyedParts::of(QBoxLayout *layout, int leading)
{
    if (auto *parts = layout->findChild<KeyedParts *>(QString(), Qt::FindDirectChildrenOnly))
        return parts;
    return new KeyedParts(layout, leading);
}

// Each layout resets its own position lazily, on the first part asked for in a new pass, so
// starting a pass needs no walk over the layouts.
void KeyedParts::startPassIfNew()
{
    if (m_pass == currentPass())
        return;
    m_pass = currentPass();
    m_placed = 0;
    m_previous = nullptr;
}

QWidget *KeyedParts::find(const QString &key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.key == key)
            return entry.widget;
    }
    return nullptr;
}

QString KeyedParts::keyOf(const QWidget *widget) const
{
    for (const Entry &entry : m_entries) {
        if (entry.widget == widget)
            return entry.key;
    }
    return QString();
}

int KeyedParts::placed() const
{
    // A count left from an earlier pass reads as 0 until this layout is asked for its first part.
    return m_pass == currentPass() ? m_placed : 0;
}

QWidget *KeyedParts::place(const QString &key, const QMetaObject *type, const std::function<QWidget *()> &make)
{
    startPassIfNew();
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) { return entry.key == key; });
    QWidget *widget = it != m_entries.end() ? it->widget.data() : nullptr;
    if (widget && !type->cast(widget)) {
        // Another kind of part under the same key: the old one goes.
        m_layout->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
        widget = nullptr;
    }
    bool made = false;
    if (!widget) {
        widget = make();
        made = true;
        // An entry can outlive its widget, since the QPointer turns null when the widget is
        // deleted elsewhere; such an entry is filled again, not doubled.
        if (it != m_entries.end())
            it->widget = widget;
        else
            it = m_entries.insert(m_entries.end(), Entry{key, widget, 0});
    }
    it->pass = m_pass;
    // With one leading item the first part goes to index 1 and the next to 2. Parts are placed
    // front to back, so an old part asked for once per pass still sits at or behind its target,
    // and taking it out does not shift the index.
    const int index = m_previous ? m_layout->indexOf(m_previous) + 1 : std::min(m_leading, m_layout->count());
    if (m_layout->indexOf(widget) != index) {
        // Moving within the same parent keeps the focus and any open popup.
        m_layout->removeWidget(widget);
        m_layout->insertWidget(index, widget);
    }
    // A widget that make() has explicitly shown or hidden keeps that choice.
    if (made && !widget->isWindow() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->show(); // at once, not on the layout's next turn
    m_previous = widget;
    ++m_placed;
    return widget;
}

// A layout that was asked for nothing in this pass loses all its parts. Widgets go by
// deleteLater(), so KeyedParts nested inside them stay valid while ~KeyedPass() is still walking
// its list.
void KeyedParts::sweep(quint64 pass)
{
    const bool used = m_pass == pass;
    auto keep = std::stable_partition(m_entries.begin(), m_entries.end(),
                                      [&](const Entry &entry) { return used && entry.pass == pass && entry.widget; });
    for (auto it = keep; it != m_entries.end(); ++it) {
        if (QWidget *widget = it->widget) {
            m_layout->removeWidget(widget);
            widget->hide();
            widget->deleteLater();
        }
    }
    m_entries.erase(keep, m_entries.end());
}

KeyedPass::KeyedPass(QWidget *root) : m_root(root), m_pass(++s_lastPass)
{
    s_passes.push_back(m_pass);
}

KeyedPass::~KeyedPass()
{
    // The root may have been deleted during the redraw; then there is nothing to sweep, but the
    // number must still come off the stack.
    if (m_root) {
        for (KeyedParts *parts : m_root->findChildren<KeyedParts *>())
            parts->sweep(m_pass);
    }
    s_passes.pop_back();
}

} // namespace kippet::kit

#include "moc_KippetKeyedParts.cpp"
