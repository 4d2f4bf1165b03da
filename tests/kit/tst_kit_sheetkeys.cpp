// The sheet's keys and the scroll wheel: a focused button takes its own
// Return, only a text field presses the default and only a safe one,
// Escape and the window's close run the sheet's close and nothing else; a
// confirmation's Return and Escape land on Cancel; the wheel changes only a
// focused picker, spin box or date field and otherwise scrolls the form.

#include "kit/KippetButtons.h"
#include "kit/KippetSheet.h"
#include "kit/KippetWheelGuard.h"
#include "tests/support/SheetKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kippet;
using namespace kippet::kit;

namespace {

// A sheet with one of each control; every button writes its name to the
// log when it runs, and so does the sheet's close.
struct KeySheet {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // controls below take this sheet as their parent. The parent also owns them, so the plain
    // pointers are not deleted by hand.
    std::unique_ptr<KippetSheet> sheet = std::make_unique<KippetSheet>();
    QStringList log;
    QLineEdit *field = new QLineEdit(sheet.get());
    QSpinBox *spin = new QSpinBox(sheet.get());
    QComboBox *picker = new QComboBox(sheet.get());
    QCheckBox *check = new QCheckBox(QStringLiteral("Check"), sheet.get());
    QPlainTextEdit *note = new QPlainTextEdit(sheet.get());
    QPushButton *cancel = KippetSheet::makeHeaderButton(QStringLiteral("Cancel"), sheet.get());
    QPushButton *save = KippetSheet::makeHeaderDefaultButton(QStringLiteral("Save"), sheet.get());
    KippetActionButton *remove = new KippetActionButton(QStringLiteral("Delete"), QStringLiteral("trash"), {}, sheet.get());
    QPushButton *generate = new QPushButton(QStringLiteral("Generate"), sheet.get());

    KeySheet()
    {
        // The two lines cover two ways for a button to become irreversible: a kit button through
        // its destructive role, and a plain QPushButton through an explicit mark.
        remove->setDestructive(true);
        KippetSheet::markIrreversible(generate);
        picker->addItems({QStringLiteral("One"), QStringLiteral("Two")});
        for (QWidget *w : {static_cast<QWidget *>(field), static_cast<QWidget *>(spin),
                           static_cast<QWidget *>(picker), static_cast<QWidget *>(check), static_cast<QWidget *>(note),
                           static_cast<QWidget *>(cancel), static_cast<QWidget *>(save),
                           static_cast<QWidget *>(remove), static_cast<QWidget *>(generate)})
            sheet->contentLayout()->addWidget(w);
        // The log gets the button's text, so the expected lists in the rows must use the same
        // words. The lambdas keep this, so a KeySheet has to stay where it was built and must not
        // be moved.
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(cancel), static_cast<QAbstractButton *>(save),
                                        static_cast<QAbstractButton *>(remove),
                                        static_cast<QAbstractButton *>(generate)})
            QObject::connect(button, &QAbstractButton::clicked, sheet.get(),
                             [this, button] { log.append(button->text()); });
        // Naming the close button does not tie its click to the close action below: the row
        // "Cancel, Return" expects "Cancel" alone in the log, with no "close" after it.
        sheet->setCloseButton(cancel);
        sheet->setDefaultButton(save);
        // Logs a word that no button carries, so the log tells a close by Escape or by the window
        // from a click on Cancel. The action has to call done() itself to end the sheet.
        sheet->setCancelAction([this] {
            log.append(QStringLiteral("close"));
            sheet->done(QDialog::Rejected);
        });
    }

    // Turns the name in a data row into its widget. An unknown name gives nullptr, which the
    // caller would use unchecked, so a new name in the rows needs an entry here.
    QWidget *control(const QString &name) const
    {
        const QHash<QString, QWidget *> controls{{"field", field},   {"spin", spin},   {"picker", picker},
                                                 {"check", check},   {"note", note},     {"cancel", cancel}, {"save", save},
                                                 {"delete", remove}, {"generate", generate}};
        return controls.value(name);
    }
};

} // namespace

class TestKitSheetKeys : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the other slots, so the guard is already in place when the
    // wheel test builds its controls.
    void initTestCase() { installWheelGuard(); }

    // A row names the focused control, the key, and the exact log expected afterwards, in order.
    // An empty list means that no button and no close may run.
    void keysPressOnlyWhatTheFocusMeans_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("ran");

        const QStringList none;
        // Return from a text field: the safe default.
        QTest::newRow("field, Return") << "field" << int(Qt::Key_Return) << QStringList{"Save"};
        QTest::newRow("field, Enter") << "field" << int(Qt::Key_Enter) << QStringList{"Save"};
        QTest::newRow("spin box, Return") << "spin" << int(Qt::Key_Return) << QStringList{"Save"};
        // Return elsewhere: nothing but a focused button's own action.
        QTest::newRow("picker, Return") << "picker" << int(Qt::Key_Return) << none;
        QTest::newRow("check box, Return") << "check" << int(Qt::Key_Return) << none;
        QTest::newRow("multi-line text, Return") << "note" << int(Qt::Key_Return) << none; // a new line instead
        QTest::newRow("Cancel, Return") << "cancel" << int(Qt::Key_Return) << QStringList{"Cancel"};
        QTest::newRow("Save, Return") << "save" << int(Qt::Key_Return) << QStringList{"Save"};
        QTest::newRow("Delete, Return") << "delete" << int(Qt::Key_Return) << QStringList{"Delete"};
        // Irreversible buttons do answer Return when they hold the focus themselves; what they may
        // not do is answer it for another control.
        QTest::newRow("Generate, Return") << "generate" << int(Qt::Key_Return) << QStringList{"Generate"};
        // Escape: the sheet's close, wherever the focus is.
        QTest::newRow("field, Escape") << "field" << int(Qt::Key_Escape) << QStringList{"close"};
        QTest::newRow("picker, Escape") << "picker" << int(Qt::Key_Escape) << QStringList{"close"};
        QTest::newRow("Delete, Escape") << "delete" << int(Qt::Key_Escape) << QStringList{"close"};
        QTest::newRow("Generate, Escape") << "generate" << int(Qt::Key_Escape) << QStringList{"close"};
    }

    void keysPressOnlyWhatTheFocusMeans()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QStringList, ran);
        KeySheet s;
        s.sheet->show();
        // Without an active window, QApplication::focusWidget() stays null and the focus check
        // below could not succeed.
        QVERIFY(QTest::qWaitForWindowActive(s.sheet.get()));
        QWidget *control = s.control(focus);
        control->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), control);
        // The key goes to whatever holds the focus, as a real key press would, and travels up to
        // the sheet only if that control leaves it unhandled.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(s.log, ran);
        // An empty log would also fit a key that got lost. The note started empty, so a single
        // line break shows that the editor took the Return.
        if (focus == QLatin1String("note"))
            QCOMPARE(s.note->toPlainText(), QStringLiteral("\n"));
    }

    // Covers both orders: making an irreversible button the default, and marking the present
    // default irreversible. Either way the sheet ends up with no default.
    void irreversibleButtonIsNeverTheDefault()
    {
        KeySheet s;
        QCOMPARE(s.sheet->defaultButton(), s.save);
        QVERIFY(KippetSheet::isIrreversible(s.remove));
        QVERIFY(KippetSheet::isIrreversible(s.generate));
        QVERIFY(!KippetSheet::isIrreversible(s.save));
        // Has to come before the call that warns. It keeps the message out of the output, and the
        // test fails if a warning with exactly this text does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "KippetSheet: an irreversible button cannot be the default");
        s.sheet->setDefaultButton(s.generate);
        // The refused call also drops the earlier default: Save is not kept, so the caller has to
        // name a new one.
        QCOMPARE(s.sheet->defaultButton(), nullptr);
        QVERIFY(!s.generate->isDefault());
        // Marking the default irreversible takes it back too.
        s.sheet->setDefaultButton(s.save);
        KippetSheet::markIrreversible(s.save);
        QCOMPARE(s.sheet->defaultButton(), nullptr);

        // Asks the same question with a real key: Return in a text field presses Save in the rows
        // above, but here no default is left, so the log must stay empty.
        s.sheet->show();
        QVERIFY(QTest::qWaitForWindowActive(s.sheet.get()));
        s.field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), s.field);
        QTest::keyClick(s.field, Qt::Key_Return);
        QVERIFY(s.log.isEmpty());
    }

    void windowCloseOnlyCloses()
    {
        KeySheet s;
        s.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.sheet.get()));
        // Closing the window runs the cancel action, and its done() emits finished. A count of 1
        // shows that the close does not end the dialog a second time.
        QSignalSpy finished(s.sheet.get(), &QDialog::finished);
        QVERIFY(s.sheet->close());
        // Only the close action ran; the Cancel button was not clicked along the way, or its name
        // would be in the log.
        QCOMPARE(s.log, QStringList{"close"});
        QCOMPARE(finished.count(), 1);

        // Not dismissible: neither the key nor the window's close does a thing.
        KeySheet busy;
        busy.sheet->setDismissible(false);
        busy.sheet->show();
        QVERIFY(QTest::qWaitForWindowActive(busy.sheet.get()));
        // Sent to the sheet itself, whereas the rows above send Escape to a focused control. The
        // empty log below covers both this key and the refused close().
        QTest::keyClick(busy.sheet.get(), Qt::Key_Escape);
        QVERIFY(!busy.sheet->close());
        QVERIFY(busy.log.isEmpty());
        QVERIFY(busy.sheet->isVisible());
        QVERIFY(!busy.cancel->isEnabled());
    }

    // Only the last row confirms: Return counts as consent when the destructive button holds the
    // focus, and Escape cancels even from there.
    void confirmationLandsOnCancel_data()
    {
        QTest::addColumn<bool>("focusDestructive");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Return as it opens") << false << int(Qt::Key_Return) << false;
        QTest::newRow("Escape") << false << int(Qt::Key_Escape) << false;
        QTest::newRow("Escape on the destructive button") << true << int(Qt::Key_Escape) << false;
        QTest::newRow("Return on the destructive button") << true << int(Qt::Key_Return) << true;
    }

    void confirmationLandsOnCancel()
    {
        QFETCH(bool, focusDestructive);
        QFETCH(int, key);
        QFETCH(bool, confirmed);
        QWidget window;
        window.show();
        // Starts with no standard buttons, so the order is set by the two addButton() calls below.
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Return 3 unused codes?"),
                                    QStringLiteral("Return 3 unused codes?"), QMessageBox::NoButton, &window);
        // The destructive button first, where Qt would pick its default.
        QPushButton *destructive = box->addButton(QStringLiteral("Return 3 Codes"), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Cancel);
        // Called once both buttons are in the box, because it makes one of them, Cancel, the
        // answer to Return and to Escape, as the next two checks confirm.
        guardConfirmation(box);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::Cancel));
        box->setWindowModality(Qt::WindowModal);
        // open() returns at once. exec() would run its own event loop here, and the test could not
        // go on to send the key.
        box->open();
        QVERIFY(QTest::qWaitForWindowActive(box));
        if (focusDestructive) {
            destructive->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), destructive);
        }
        // The focus widget can be null, and keyClick() needs a widget, so the box itself is the
        // fallback.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key(key));
        QTRY_VERIFY(!box->isVisible());
        // Both sides are bools: the clicked button is compared with the destructive one, and that
        // must be true in the last row only. The box is hidden by now but still exists, so it can
        // be asked.
        QCOMPARE(box->clickedButton() == destructive, confirmed);
        delete box;
    }

    void wheelChangesOnlyAFocusedControl()
    {
        QScrollArea area;
        auto *form = new QWidget;
        auto *layout = new QVBoxLayout(form);
        auto *picker = new QComboBox(form);
        picker->addItems({QStringLiteral("New offer"), QStringLiteral("Spring"), QStringLiteral("Summer")});
        auto *spin = new QSpinBox(form);
        spin->setRange(0, 100);
        // The start values leave room for one step down: 50 can become 49 within 0 to 100, and the
        // picker can go from its first entry to the second.
        spin->setValue(50);
        auto *date = new QDateEdit(QDate(2027, 6, 15), form);
        auto *field = new QLineEdit(form);
        layout->addWidget(field);
        // The gaps of 400 and 1200 make the form far taller than the 300 pixel view, so the scroll
        // bar still has room to move down when the wheel turns over any of the three controls.
        layout->addSpacing(400);
        layout->addWidget(picker);
        layout->addWidget(spin);
        layout->addWidget(date);
        layout->addSpacing(1200);
        area.setWidget(form);
        area.setWidgetResizable(true);
        area.resize(320, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowActive(&area));
        QScrollBar *bar = area.verticalScrollBar();

        // Reads all three values together, so each turn also shows that the other two controls did
        // not change.
        const auto values = [&] { return QVariantList{picker->currentIndex(), spin->value(), date->date()}; };
        const QVariantList before = values();
        for (QWidget *control : {static_cast<QWidget *>(picker), static_cast<QWidget *>(spin),
                                 static_cast<QWidget *>(date)}) {
            QCOMPARE(control->focusPolicy(), Qt::StrongFocus); // the wheel gives no focus
            field->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), field);
            // Brings the control into view before the bar's position is noted. The other way
            // round, this scrolling could pass for the wheel's.
            area.ensureWidgetVisible(control);
            const int scrolled = bar->value();
            // A step of -1 turns the wheel down: the form's bar value grows here, and in the
            // second loop the spin box loses 1.
            testsupport::turnWheel(control, -1);
            QCOMPARE(values(), before);
            QVERIFY2(bar->value() > scrolled, control->metaObject()->className()); // the form scrolled instead
            QVERIFY(!control->hasFocus());
        }

        // Focused, each takes the wheel.
        for (QWidget *control : {static_cast<QWidget *>(picker), static_cast<QWidget *>(spin),
                                 static_cast<QWidget *>(date)}) {
            control->setFocus();
            QTRY_VERIFY(control->hasFocus());
            area.ensureWidgetVisible(control);
            testsupport::turnWheel(control, -1);
        }
        // One turn each moves the picker from 0 to 1 and the spin box from 50 to 49. The date is
        // only checked for a change, because whether day, month or year steps depends on the
        // current section and so on the display format.
        QCOMPARE(picker->currentIndex(), 1);
        QCOMPARE(spin->value(), 49);
        QVERIFY(date->date() != QDate(2027, 6, 15));
    }
};

QTEST_MAIN(TestKitSheetKeys)
#include "tst_kit_sheetkeys.moc"
