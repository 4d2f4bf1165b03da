// The classification form as state: the typed expiry, which rows show and
// which picker rows are disabled for each kind of code, the environment
// rule, and the closing message under the form.

#include "views/offers/OfferClassifyState.h"

#include <QTest>

using namespace kippet;
using namespace kippet::offers;

namespace {

// An expiration is required by default, so a test that sets no date works on a form with a missing
// expiry. One code is the count at which a custom code raises no count error.
ClassifyInputs required(qint64 codes = 1)
{
    ClassifyInputs inputs;
    inputs.codeCount = codes;
    inputs.requireExpiration = true;
    return inputs;
}

// A name of one space brings a closing message of its own, so the usable default keeps that
// message out of the tests about other fields.
OfferClassifyFields named(const QString &name = QStringLiteral("Spring Sale"))
{
    OfferClassifyFields fields;
    fields.name = name;
    return fields;
}

// A negative index means that the value has no row, which counts as disabled here. Testing it
// first keeps the subscript in range.
bool rowEnabled(const ChoiceRows &rows, const QString &value)
{
    const int row = choiceIndex(rows, value);
    return row >= 0 && rows[row].enabled;
}

} // namespace

// The tests build the form state directly, without widgets or a service, drive it through its
// setters and read the results back. A slot ending in _data fills the table for the slot of the
// same name, which Qt Test then runs once per row.
class TestOffersClassify : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Text that can be read as a date is stored as year-month-day and shown as MM/DD/YYYY. Text
    // that cannot be read is stored and shown exactly as typed, with the format message, so the
    // user's entry is not lost.
    void expiryText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");
        const QString format = QStringLiteral("Use a valid expiration date in MM/DD/YYYY format.");
        const QString date = QStringLiteral("2026-03-05");
        const QString text = QStringLiteral("03/05/2026");
        QTest::newRow("month/day/year") << "3/5/2026" << date << text << QString();
        QTest::newRow("padded") << " 3/5/2026 " << date << text << QString();
        QTest::newRow("stored form") << "2026-03-05" << date << text << QString();
        // The year needs four digits: 3/5/26 is not taken for 2026.
        QTest::newRow("two-digit year") << "3/5/26" << "3/5/26" << "3/5/26" << format;
        QTest::newRow("no such day") << "13/40/2026" << "13/40/2026" << "13/40/2026" << format;
        QTest::newRow("words") << "March 5" << "March 5" << "March 5" << format;
        // Outer spaces are dropped only when the text is a date. " 3/5/2026 " is stored as
        // 2026-03-05, while " March 5 " keeps both of its spaces.
        QTest::newRow("words, padded") << " March 5 " << " March 5 " << " March 5 " << format;
        // Clearing the field is a valid edit, so no format message appears.
        QTest::newRow("cleared") << "" << "" << "" << QString();
    }
    void expiryText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        OfferClassifyFields fields = named();
        // A stored date to start from shows that the typed text replaces it. Without it the
        // cleared row would pass even if setExpiration did nothing.
        fields.expiresOn = QStringLiteral("2030-01-01");
        OfferClassifyState form(ClassifyInputs{}, fields);
        form.setExpiration(typed);
        QCOMPARE(form.fields().expiresOn, stored);
        QCOMPARE(form.expirationText(), shown);
        QCOMPARE(form.closingMessage(), message);
    }

    // What shows for each product kind, offer type, code kind and
    // environment, and which rows of the code pickers may be chosen.
    void visibility_data()
    {
        // An empty kind makes the test skip chooseProductKind, so the first row covers a form
        // whose kind was never chosen. It expects the same as the unspecified kind.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("offerKind");
        QTest::addColumn<QString>("codeKind");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<qint64>("codes");
        // purchase fields, duration, terms, free price, custom note, custom
        // error, sandbox label, redemption limit, custom row, sandbox row
        QTest::addColumn<QList<bool>>("shows");
        QTest::addColumn<QStringList>("offerTypes");
        QTest::addColumn<int>("eligibility");
        // The leading empty value is the row for no offer type. Subscriptions replace "paid" with
        // two ways of paying, so they have four rows instead of three.
        const QStringList plain{QString(), "paid", "free"};
        const QStringList subscription{QString(), "payAsYouGo", "payUpFront", "free"};
        // The number at the end counts the eligibility codes: six while the kind is open, three
        // for a known purchase kind and none for an app.
        QTest::newRow("no kind") << "" << "" << "oneTime" << "production" << qint64(1)
                                 << QList<bool>{true, false, false, false, false, false, false, false, true, true}
                                 << plain << 6;
        QTest::newRow("not specified") << "unspecified" << "" << "oneTime" << "production" << qint64(1)
                                       << QList<bool>{true, false, false, false, false, false, false, false, true, true}
                                       << plain << 6;
        // An app download hides the purchase fields and the eligibility list and disables both the
        // custom and the sandbox row. The state still lists the three plain offer types.
        QTest::newRow("app download") << "app" << "" << "oneTime" << "production" << qint64(1)
                                      << QList<bool>{false, false, false, false, false, false, false, false, false, false}
                                      << plain << 0;
        QTest::newRow("consumable, free") << "consumable" << "free" << "oneTime" << "production" << qint64(1)
                                          << QList<bool>{true, false, false, true, false, false, false, false, true, true}
                                          << plain << 3;
        QTest::newRow("subscription, no offer type")
            << "autoRenewableSubscription" << "" << "oneTime" << "production" << qint64(1)
            << QList<bool>{true, true, false, false, false, false, false, false, true, true} << subscription << 3;
        // The terms need an offer type, while the duration depends on the kind alone. In the row
        // before this one the third flag is still false and the second already true.
        QTest::newRow("subscription, pay up front")
            << "autoRenewableSubscription" << "payUpFront" << "oneTime" << "production" << qint64(1)
            << QList<bool>{true, true, true, false, false, false, false, false, true, true} << subscription << 3;
        QTest::newRow("subscription, free")
            << "autoRenewableSubscription" << "free" << "oneTime" << "production" << qint64(1)
            << QList<bool>{true, true, true, true, false, false, false, false, true, true} << subscription << 3;
        QTest::newRow("custom, one code") << "consumable" << "" << "custom" << "production" << qint64(1)
                                          << QList<bool>{true, false, false, false, true, false, false, true, true, true}
                                          << plain << 3;
        // The count error depends on the number of codes: one custom code leaves the sixth flag
        // off, two turn it on. The custom row itself stays enabled, so the error does not take the
        // choice away.
        QTest::newRow("custom, two codes") << "consumable" << "" << "custom" << "production" << qint64(2)
                                           << QList<bool>{true, false, false, false, true, true, false, true, true, true}
                                           << plain << 3;
        // Sandbox disables the custom row but keeps its own row enabled, so the user can see and
        // keep the current environment.
        QTest::newRow("sandbox") << "nonRenewingSubscription" << "" << "oneTime" << "sandbox" << qint64(1)
                                 << QList<bool>{true, false, false, false, false, false, true, false, false, true}
                                 << plain << 3;
    }
    void visibility()
    {
        QFETCH(QString, kind);
        QFETCH(QString, offerKind);
        QFETCH(QString, codeKind);
        QFETCH(QString, environment);
        QFETCH(qint64, codes);
        QFETCH(QList<bool>, shows);
        QFETCH(QStringList, offerTypes);
        QFETCH(int, eligibility);
        OfferClassifyState form(required(codes), named());
        if (!kind.isEmpty())
            form.chooseProductKind(kind);
        form.chooseOfferKind(offerKind);
        form.chooseEnvironment(environment);
        // setFields puts in the row's code kind whatever the pickers allow, whereas chooseCodeKind
        // ignores a value whose row is disabled. It comes last, so the choices made before it
        // cannot change the kind again.
        OfferClassifyFields fields = form.fields();
        fields.codeKind = codeKind;
        form.setFields(fields);

        // The order has to match the shows column flag for flag, because a mismatch is reported by
        // index. Index 5, for example, is showsCustomCountError.
        const QList<bool> actual{form.showsPurchaseFields(),
                                 form.showsSubscriptionDuration(),
                                 form.showsSubscriptionTerms(),
                                 form.dealPriceIsFree(),
                                 form.showsCustomNote(),
                                 form.showsCustomCountError(),
                                 form.showsSandboxLabel(),
                                 form.showsRedemptionLimit(),
                                 rowEnabled(form.codeKindRows(), QStringLiteral("custom")),
                                 rowEnabled(form.environmentRows(), QStringLiteral("sandbox"))};
        QCOMPARE(actual, shows);
        QStringList types;
        for (const ChoiceRow &row : form.offerKindRows())
            types.append(row.value);
        QCOMPARE(types, offerTypes);
        QCOMPARE(form.eligibilityCodes().size(), eligibility);
        // The list shows exactly when it has something in it, so the flag is checked against the
        // count instead of a column of its own.
        QCOMPARE(form.showsEligibility(), eligibility > 0);
        QCOMPARE(form.productKindRows().size(), 6);
        // A kind that was never chosen reads back as "unspecified", not as empty text.
        QCOMPARE(form.productKindValue(), kind.isEmpty() ? QStringLiteral("unspecified") : kind);
    }

    // Disabled rows stop new choices; what is stored stays, and so do the
    // pickers' choices while they are locked.
    void disabledRowsKeepStoredValues()
    {
        OfferClassifyState form(required(), named());
        form.chooseProductKind(QStringLiteral("consumable"));
        form.chooseCodeKind(QStringLiteral("custom"));
        // The switch to an app disables the custom row but does not rewrite the stored kind. The
        // picker still finds that kind, at index 1, and can show it as the current choice.
        form.chooseProductKind(QStringLiteral("app"));
        QCOMPARE(form.fields().codeKind, QStringLiteral("custom"));
        QCOMPARE(choiceIndex(form.codeKindRows(), form.fields().codeKind), 1);
        QVERIFY(!rowEnabled(form.codeKindRows(), QStringLiteral("custom")));
        // Leaving the disabled value works, going back to it does not: the first call stores
        // oneTime, and the second meets the disabled row and is ignored.
        form.chooseCodeKind(QStringLiteral("oneTime"));
        form.chooseCodeKind(QStringLiteral("custom"));
        QCOMPARE(form.fields().codeKind, QStringLiteral("oneTime"));
        // An app disables the sandbox row as well, so the environment keeps its old value.
        form.chooseEnvironment(QStringLiteral("sandbox"));
        QCOMPARE(form.fields().environment, QStringLiteral("production"));

        // codeOptionsLocked stops both code pickers even where their rows are enabled. Comparing
        // all the fields shows that the refused choices had no side effect either. The expiry is
        // not covered by this lock and stays editable.
        ClassifyInputs locked = required();
        locked.codeOptionsLocked = true;
        OfferClassifyFields stored = named();
        stored.codeKind = QStringLiteral("custom");
        OfferClassifyState lockedForm(locked, stored);
        lockedForm.setShown(true);
        lockedForm.chooseCodeKind(QStringLiteral("oneTime"));
        lockedForm.chooseEnvironment(QStringLiteral("sandbox"));
        QCOMPARE(lockedForm.fields(), stored);
        QVERIFY(!lockedForm.codeKindEnabled() && !lockedForm.environmentEnabled());
        QVERIFY(lockedForm.expirationEnabled());
    }

    void environmentRule()
    {
        // A consumable with one code starts with both the custom and the sandbox row enabled. With
        // an app the choices below would be ignored and the rule would not be reached.
        OfferClassifyFields customCode = named();
        customCode.productKind = AppleIAPType::consumable;
        customCode.codeKind = QStringLiteral("custom");

        // A change to sandbox on the shown form makes one-time codes; back to
        // production changes nothing else.
        OfferClassifyState form(required(), customCode);
        form.setShown(true);
        form.chooseEnvironment(QStringLiteral("sandbox"));
        QCOMPARE(form.fields().codeKind, QStringLiteral("oneTime"));
        QVERIFY(form.showsSandboxLabel());
        form.chooseEnvironment(QStringLiteral("production"));
        QCOMPARE(form.fields().codeKind, QStringLiteral("oneTime"));
        QVERIFY(!form.showsSandboxLabel());

        // A value that is sandbox and custom when the form appears stays.
        OfferClassifyFields storedSandbox = customCode;
        // Stored values do not pass through the pickers, so sandbox and custom can stand together
        // here.
        storedSandbox.environment = QStringLiteral("sandbox");
        OfferClassifyState opened(required(), storedSandbox);
        opened.setShown(true);
        // An edit of an unrelated field makes the form handle a change. The code kind has to
        // survive that as well, not just the opening.
        opened.setName(QStringLiteral("Renamed"));
        QCOMPARE(opened.fields().codeKind, QStringLiteral("custom"));

        // Before the form shows, the owner's values are taken as they are.
        OfferClassifyState hidden(required(), customCode);
        // The environment goes from production to sandbox as in the first case, but through
        // setFields on a form that was not shown, so custom is kept.
        hidden.setFields(storedSandbox);
        QCOMPARE(hidden.fields().codeKind, QStringLiteral("custom"));
    }

    void closingMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("requireExpiration");
        QTest::addColumn<QString>("regularPrice");
        QTest::addColumn<QString>("message");
        // No row enters a date, so this column has the same value as requireExpiration throughout.
        QTest::addColumn<bool>("expiryLabels");
        const QString nameMessage = QStringLiteral("Enter the public offer name that people should see.");
        const QString priceMessage = QStringLiteral("Enter a valid regular price or leave it blank.");
        // The bad price "abc" is there on purpose: an empty name holds back the price message too.
        // One space, in the next row, counts as a typed but blank name and does get its message.
        QTest::newRow("empty name says nothing") << "" << true << "abc" << QString() << true;
        QTest::newRow("a name of one space") << " " << true << "" << nameMessage << true;
        QTest::newRow("missing expiry: the labels say it") << "Sale" << true << "" << QString() << true;
        // A missing expiry does not use up the closing line, so the fault in the price can still
        // be told there.
        QTest::newRow("missing expiry and a bad price") << "Sale" << true << "abc" << priceMessage << true;
        QTest::newRow("expiry not required") << "Sale" << false << "" << QString() << false;
    }
    void closingMessage()
    {
        QFETCH(QString, name);
        QFETCH(bool, requireExpiration);
        QFETCH(QString, regularPrice);
        QFETCH(QString, message);
        QFETCH(bool, expiryLabels);
        ClassifyInputs inputs = required();
        // This input decides whether the missing-expiry labels show. The label of the field itself
        // is the required one even in the row that needs no date.
        inputs.requireExpiration = requireExpiration;
        OfferClassifyState form(inputs, named(name));
        form.chooseProductKind(QStringLiteral("consumable"));
        form.setOriginalPriceText(regularPrice);
        QCOMPARE(form.closingMessage(), message);
        QCOMPARE(form.showsMissingExpiration(), expiryLabels);
        QCOMPARE(form.showsAppleExpiryWarning(), expiryLabels);
        if (expiryLabels)
            QCOMPARE(form.missingExpirationText(),
                     QStringLiteral(
                         "Enter the expiration date shown in App Store Connect. Apple requires one for this code type."));
        // The field's label follows Apple's rule alone.
        QCOMPARE(form.expirationLabel(), OfferClassifyState::requiredExpirationLabel);
    }

    void importSectionAndEligibility()
    {
        // The first form has neither a file name nor codes and hides the section. The second gets
        // both at once, so the test does not tell which of the two brings it up.
        ClassifyInputs inputs;
        QVERIFY(!OfferClassifyState(inputs).showsImportSection());
        inputs.filename = QStringLiteral("codes.csv");
        inputs.codeCount = 25;
        OfferClassifyState form(inputs);
        QVERIFY(form.showsImportSection());

        // Each call adds or removes one value and leaves the others alone: after two additions and
        // one removal just pastPurchasers is left.
        form.setEligibility(QStringLiteral("newCustomers"), true);
        form.setEligibility(QStringLiteral("pastPurchasers"), true);
        form.setEligibility(QStringLiteral("newCustomers"), false);
        QCOMPARE(form.fields().customerEligibility, QSet<QString>{QStringLiteral("pastPurchasers")});
    }
};

// The test class with its Q_OBJECT is declared in a .cpp file, so the generated moc file has to be
// included here, after the class, or the link would fail.
QTEST_MAIN(TestOffersClassify)
#include "tst_offers_classify.moc"
