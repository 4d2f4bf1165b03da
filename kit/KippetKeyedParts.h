#pragma once

// The parts of a box layout kept by key across redraws. A redraw asks for
// each part by key, in order: a key asked for again gives the same widget
// (moved into place when the order changed), a new key makes its widget, and
// the parts nobody asked for during the pass go when the pass ends. Whatever
// the user is in (the focus, an open popup, typed text with its undo, an
// expanded group, a press in progress) stays with its part.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;

namespace kippet::kit {

class KeyedParts : public QObject {
    Q_OBJECT
public:
    // The keyed parts of `layout`, made on first use and owned by it. The
    // parts follow the first `leading` items of the layout, which stay.
    static KeyedParts *of(QBoxLayout *layout, int leading = 0);

    // The part under `key`, made by `make` when there is none or it is of
    // another class (told by W's meta-object: a class without Q_OBJECT
    // counts as its base). Asked for during a KeyedPass over an ancestor.
    template <class W, class Make>
    W *part(const QString &key, Make &&make)
    {
        return static_cast<W *>(place(key, &W::staticMetaObject, [&]() -> QWidget * { return make(); }));
    }
    // The part under `key` as it stands (null when there is none).
    QWidget *find(const QString &key) const;
    // The key `widget` is kept under (empty when none).
    QString keyOf(const QWidget *widget) const;
    // How many parts this pass has asked for so far.
    int placed() const;

    // Ends `pass` here: the parts not asked for in it go.
    void sweep(quint64 pass);

private:
    KeyedParts(QBoxLayout *layout, int leading);
    QWidget *place(const QString &key, const QMetaObject *type, const std::function<QWidget *()> &make);
    void startPassIfNew();

    struct Entry {
        QString key;
        QPointer<QWidget> widget;
        quint64 pass = 0;
    };
    QBoxLayout *m_layout;
    int m_leading;
    std::vector<Entry> m_entries;
    quint64 m_pass = 0;
    int m_placed = 0;
    QPointer<QWidget> m_previous;
};

// One redraw of everything under `root`: the keyed layouts below it drop, at
// the end, the parts the redraw did not ask for. A pass started during
// another one (another screen's redraw) must have a root of its own.
class KeyedPass {
public:
    explicit KeyedPass(QWidget *root);
    ~KeyedPass();
    KeyedPass(const KeyedPass &) = delete;
    KeyedPass &operator=(const KeyedPass &) = delete;

private:
    QPointer<QWidget> m_root;
    quint64 m_pass;
};

} // namespace kippet::kit
