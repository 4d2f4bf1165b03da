// The keyed parts of a layout across redraws: a part asked for again is the
// same widget, in the order of the pass, with its focus; parts not asked for
// go at the end of the pass; a pass inside another one keeps to its root.

#include "kit/KippetKeyedParts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

using namespace kippet;
using kippet::kit::KeyedParts;
using kippet::kit::KeyedPass;

namespace {

// One redraw of `keys` (a key starting with "label:" makes a label, any
// other a line edit), giving the widgets in the layout's order.
QList<QWidget *> redraw(QWidget &root, QVBoxLayout *layout, const QStringList &keys)
{
    {
        KeyedPass pass(&root);
        KeyedParts *parts = KeyedParts::of(layout, 1);
        for (const QString &key : keys) {
            if (key.startsWith(QLatin1String("label:")))
                parts->part<QLabel>(key, [&] { return new QLabel(key); });
            else
                parts->part<QLineEdit>(key, [&] { return new QLineEdit(key); });
        }
        if (parts->placed() != keys.size())
            return {};
    }
    QList<QWidget *> shown;
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *widget = layout->itemAt(i)->widget(); widget && widget->isVisibleTo(&root))
            shown.append(widget);
    }
    return shown;
}

QStringList keysOf(const QList<QWidget *> &widgets)
{
    QStringList keys;
    for (QWidget *widget : widgets) {
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            keys.append(edit->text());
        else if (auto *label = qobject_cast<QLabel *>(widget))
            keys.append(label->text());
    }
    return keys;
}

} // namespace

class KeyedPartsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void redraws_data()
    {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("same") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"}
                              << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"};
        QTest::newRow("one added in between") << QStringList{"a", "c"} << QStringList{"a", "b", "c"}
                                              << QStringList{"a", "b", "c"} << QStringList{"a", "c"};
        QTest::newRow("one gone") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << QStringList{"a", "c"}
                                  << QStringList{"a", "c"};
        QTest::newRow("order turned") << QStringList{"a", "b", "c"} << QStringList{"c", "b", "a"}
                                      << QStringList{"c", "b", "a"} << QStringList{"a", "b", "c"};
        QTest::newRow("all gone") << QStringList{"a", "b"} << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("labels and fields") << QStringList{"label:a", "b"} << QStringList{"b", "label:a"}
                                           << QStringList{"b", "label:a"} << QStringList{"label:a", "b"};
    }

    void redraws()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, kept);
        QWidget root;
        auto *layout = new QVBoxLayout(&root);
        auto *leading = new QLabel(QStringLiteral("leading"), &root);
        layout->addWidget(leading);
        layout->addStretch(1);
        root.show();
        QVERIFY(QTest::qWaitForWindowActive(&root));

        QHash<QString, QPointer<QWidget>> before;
        const QList<QWidget *> made = redraw(root, layout, first);
        QCOMPARE(keysOf(made), QStringList{"leading"} + first);
        for (QWidget *widget : made)
            before.insert(keysOf({widget}).first(), widget);
        // The focus is in the last part of the first pass.
        if (!first.isEmpty())
            before.value(first.last())->setFocus();

        const QList<QWidget *> again = redraw(root, layout, second);
        QCOMPARE(keysOf(again), QStringList{"leading"} + shown);
        QCOMPARE(layout->itemAt(layout->count() - 1)->spacerItem() != nullptr, true); // the stretch stays last
        for (const QString &key : kept) {
            QVERIFY2(before.value(key), qPrintable(key));
            QVERIFY(again.contains(before.value(key).data()));
        }
        if (!first.isEmpty() && kept.contains(first.last()) && qobject_cast<QLineEdit *>(before.value(first.last())))
            QVERIFY(before.value(first.last())->hasFocus());
        // What went is hidden at once and deleted on the next turn.
        for (const QString &key : first) {
            if (!kept.contains(key)) {
                QVERIFY(!before.value(key) || !before.value(key)->isVisible());
                QTRY_VERIFY(!before.value(key));
            }
        }
    }

    // A pass started during another one, over another root, leaves the
    // first one's parts alone.
    void nestedPasses()
    {
        QWidget outer;
        auto *outerLayout = new QVBoxLayout(&outer);
        QWidget inner;
        auto *innerLayout = new QVBoxLayout(&inner);
        QPointer<QWidget> a, b;
        {
            KeyedPass pass(&outer);
            a = KeyedParts::of(outerLayout)->part<QLabel>(QStringLiteral("a"), [] { return new QLabel; });
            {
                KeyedPass other(&inner);
                KeyedParts::of(innerLayout)->part<QLabel>(QStringLiteral("x"), [] { return new QLabel; });
            }
            b = KeyedParts::of(outerLayout)->part<QLabel>(QStringLiteral("b"), [] { return new QLabel; });
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(a && b);
        QCOMPARE(outerLayout->indexOf(a), 0);
        QCOMPARE(outerLayout->indexOf(b), 1);
        QCOMPARE(innerLayout->count(), 1);
    }
};

QTEST_MAIN(KeyedPartsTest)
#include "tst_keyedparts.moc"
