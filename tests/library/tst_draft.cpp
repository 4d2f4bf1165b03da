/*
 * Checks how parsed codes, classification hints and a file name turn into the suggested fields of
 * an ImportDraft. Most tests build a CSVParseResult by hand, set a few hints on it and pass it
 * through suggest, so no CSV text is parsed here. In the tables an empty string stands both for a
 * hint that is not given and for a field that stays unfilled.
 */
#include "library/importing/ImportDraft.h"

#include "platform/Uuid.h"

#include <QLocale>
#include <QTest>

using namespace kippet;

namespace {

// Gives each code no redemption link and leaves the offer name and hints at their defaults for the
// test to fill in.
CSVParseResult withCodes(const QStringList &codes)
{
    CSVParseResult p;
    for (const QString &c : codes)
        p.codes.append({c, std::nullopt, QStringLiteral("unassigned")});
    return p;
}

// The bytes are a dummy, so the expected fields rest on p and the file name. The default name,
// codes.csv, stays clear of the promocodes names that trigger the app download suggestion.
// Returning by value lets the fields outlive the temporary draft.
OfferClassifyFields suggest(const CSVParseResult &p, const QString &filename = QStringLiteral("codes.csv"))
{
    return ImportDraft(KippetImportFile{QByteArray("x"), filename, std::nullopt, std::nullopt}, p).fields;
}

} // namespace

class TestDraft : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other slots. Without a fixed default locale, results that depend on it
    // could differ between machines.
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }

    void newDraft()
    {
        const KippetImportFile file{QByteArray("A\n"), QStringLiteral("a.csv"), std::nullopt, std::nullopt};
        // Both drafts get the same file and codes, so the differing ids below show that an id is
        // not derived from the content.
        const ImportDraft a(file, withCodes({QStringLiteral("A")}));
        const ImportDraft b(file, withCodes({QStringLiteral("A")}));
        QVERIFY(uuid::isUuidText(a.id));
        QCOMPARE(a.id, a.id.toUpper());
        QVERIFY(a.id != b.id);
        QVERIFY(!a.verifiedWithApple && !a.lookupUnavailable && !a.appleVerification && !a.appleLookupMessage);
        QCOMPARE(a.file, file);
        // The key drops hyphen, underscore and space and lowers the case but keeps the digit, so
        // differently written hints can meet at one spelling.
        QCOMPARE(hintKey(u"Auto-Renewable_Subscription 1"), QStringLiteral("autorenewablesubscription1"));
    }

    // An explicit offer name becomes the reference name, trimmed, unless it is just "Offer" or an
    // IAP name hint is present. A reference name hint beats both and keeps its spaces, as " Ref "
    // shows.
    void referenceNameFromTheFile_data()
    {
        QTest::addColumn<QString>("offerName");
        QTest::addColumn<bool>("explicitName");
        QTest::addColumn<QString>("referenceHint");
        QTest::addColumn<QString>("iapHint");
        QTest::addColumn<QString>("reference");
        QTest::newRow("explicit name") << " Spring " << true << "" << "" << "Spring";
        QTest::newRow("explicit Offer") << "Offer" << true << "" << "" << "";
        QTest::newRow("name from the file name") << "Spring" << false << "" << "" << "";
        QTest::newRow("reference hint wins") << "Spring" << true << " Ref " << "Coins" << " Ref ";
        QTest::newRow("an IAP name hint empties it") << "Spring" << true << "" << "Coins" << "";
    }
    void referenceNameFromTheFile()
    {
        QFETCH(QString, offerName);
        QFETCH(bool, explicitName);
        QFETCH(QString, referenceHint);
        QFETCH(QString, iapHint);
        QFETCH(QString, reference);
        CSVParseResult p = withCodes({QStringLiteral("A")});
        p.offerName = offerName;
        p.offerNameIsExplicit = explicitName;
        if (!referenceHint.isEmpty())
            p.classificationHints.referenceName = referenceHint;
        if (!iapHint.isEmpty())
            p.classificationHints.iapName = iapHint;
        const OfferClassifyFields f = suggest(p);
        QCOMPARE(f.referenceName, reference);
        QCOMPARE(f.iapName, iapHint);
    }

    void kindsFromHints_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("offer");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("expectProduct"); // raw value or empty
        QTest::addColumn<QString>("expectLength");
        QTest::addColumn<QString>("expectOffer");
        QTest::addColumn<QString>("expectDuration");
        QTest::newRow("label with hyphen") << "Non-Consumable" << "" << "" << "" << "nonConsumable" << "" << "" << "";
        QTest::newRow("lower case words") << "non consumable" << "" << "" << "" << "nonConsumable" << "" << "" << "";
        QTest::newRow("unknown product, free still read") << "gadget" << "" << "Free" << "" << "" << "" << "free" << "";
        // Pay as you go over one year allows a single duration, so 1 Year is filled in although
        // the duration hint is empty.
        QTest::newRow("the only duration") << "Auto-Renewable Subscription" << "1 Year" << "Pay as you go" << ""
                                           << "autoRenewableSubscription" << "oneYear" << "payAsYouGo" << "1 Year";
        // Paid has no durations to choose from, so the field stays empty even with a yearly
        // length.
        QTest::newRow("paid on a subscription") << "auto_renewable_subscription" << "oneYear" << "Paid" << ""
                                                << "autoRenewableSubscription" << "oneYear" << "paid" << "";
        // The hint 2weeks and the label 2 Weeks share one key; the field gets the label, not the
        // hint as typed.
        QTest::newRow("duration by key") << "autoRenewableSubscription" << "1 Month" << "free" << "2weeks"
                                         << "autoRenewableSubscription" << "oneMonth" << "free" << "2 Weeks";
        // The 1 Month length is dropped because the product is a consumable. Free has several
        // durations, so none is picked without a hint.
        QTest::newRow("free offer label of a consumable") << "Consumable" << "1 Month" << "Free Offer" << ""
                                                          << "consumable" << "" << "free" << "";
    }
    void kindsFromHints()
    {
        QFETCH(QString, product);
        QFETCH(QString, length);
        QFETCH(QString, offer);
        QFETCH(QString, duration);
        QFETCH(QString, expectProduct);
        QFETCH(QString, expectLength);
        QFETCH(QString, expectOffer);
        QFETCH(QString, expectDuration);
        CSVParseResult p = withCodes({QStringLiteral("A")});
        auto hint = [](const QString &v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
        p.classificationHints.productType = hint(product);
        p.classificationHints.subscriptionDuration = hint(length);
        p.classificationHints.offerType = hint(offer);
        p.classificationHints.offerDuration = hint(duration);
        const OfferClassifyFields f = suggest(p);
        QCOMPARE(f.productKind ? toRawValue(*f.productKind) : QString(), expectProduct);
        QCOMPARE(f.subscriptionDuration ? toRawValue(*f.subscriptionDuration) : QString(), expectLength);
        QCOMPARE(f.offerKind ? toRawValue(*f.offerKind) : QString(), expectOffer);
        QCOMPARE(f.offerDuration.value_or(QString()), expectDuration);
    }

    // The suggestion needs the name promocodes with an optional number, in either letter case, and
    // codes without links or lower-case letters. One lower-case code or one link is enough to lose
    // both name and product.
    void appDownloadFiles_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<bool>("withLink");
        QTest::addColumn<QString>("productHint");
        QTest::addColumn<QString>("publicName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("product");
        const QStringList good{"ABCDEFGH1234", "0123456789AB"};
        QTest::newRow("numbered download") << "PromoCodes (2).TXT" << good << false << "" << "" << "App download" << "app";
        QTest::newRow("plain download") << "promocodes.txt" << good << false << "" << "" << "App download" << "app";
        QTest::newRow("no codes") << "promocodes 3.txt" << QStringList{} << false << "" << "" << "App download" << "app";
        QTest::newRow("lower-case code") << "promocodes.txt" << QStringList{"ABCDEFGH1234", "abcdefgh1234"} << false << "" << ""
                                         << "" << "";
        QTest::newRow("a redemption link") << "promocodes.txt" << good << true << "" << "" << "" << "";
        QTest::newRow("other name") << "promocodes-2.txt" << good << false << "" << "" << "" << "";
        // Hints override one field at a time: here the product changes and the name stays, in the
        // next row it is the other way round.
        QTest::newRow("product hint kept") << "promocodes.txt" << good << false << "consumable" << "" << "App download" << "consumable";
        QTest::newRow("public name wins") << "promocodes.txt" << good << false << "" << "Launch" << "Launch" << "app";
    }
    void appDownloadFiles()
    {
        QFETCH(QString, filename);
        QFETCH(QStringList, codes);
        QFETCH(bool, withLink);
        QFETCH(QString, productHint);
        QFETCH(QString, publicName);
        QFETCH(QString, name);
        QFETCH(QString, product);
        // With a link, the last code is taken off and added back carrying a URL: ABCDEFGH1234
        // stays plain and 0123456789AB gets the link. Such a row needs at least one code, since
        // last() must not be called on an empty list.
        CSVParseResult p = withCodes(withLink ? codes.mid(0, codes.size() - 1) : codes);
        if (withLink)
            p.codes.append({codes.last(), QStringLiteral("https://apps.example/redeem?code=") + codes.last(),
                            QStringLiteral("unassigned")});
        if (!productHint.isEmpty())
            p.classificationHints.productType = productHint;
        if (!publicName.isEmpty())
            p.classificationHints.publicName = publicName;
        const OfferClassifyFields f = suggest(p, filename);
        QCOMPARE(f.name, name);
        QCOMPARE(f.productKind ? toRawValue(*f.productKind) : QString(), product);
    }

    void otherHintsAsGiven()
    {
        CSVParseResult p = withCodes({QStringLiteral("A")});
        // A reference into p, so the change to offerType further down reaches the second suggest
        // call.
        CSVClassificationHints &h = p.classificationHints;
        // Both | and , separate entries; spaces around entries and the empty pieces at the end are
        // discarded.
        h.customerEligibility = QStringLiteral(" newCustomers | pastPurchasers ,,");
        h.territoryCodes = QStringLiteral("USA|CAN");
        h.currencyCode = QStringLiteral("eur");
        h.codeKind = QStringLiteral("Custom");
        h.environment = QStringLiteral("SANDBOX");
        // A limit that is not a number is kept as text, whereas an original price that cannot be
        // read ends up empty.
        h.redemptionLimit = QStringLiteral("ten");
        h.expiresOn = QStringLiteral("2025-03-07");
        h.originalPrice = QStringLiteral("not a price");
        h.offerPrice = QStringLiteral("$1.99");
        OfferClassifyFields f = suggest(p);
        QCOMPARE(f.customerEligibility, (QSet<QString>{"newCustomers", "pastPurchasers"}));
        QCOMPARE(f.territoryCodesText, QStringLiteral("USA,CAN"));
        QCOMPARE(f.currencyCode, QStringLiteral("EUR"));
        QCOMPARE(f.codeKind, QStringLiteral("custom"));
        QCOMPARE(f.environment, QStringLiteral("sandbox"));
        QCOMPARE(f.redemptionLimitText, QStringLiteral("ten"));
        QCOMPARE(f.expiresOn, QStringLiteral("2025-03-07"));
        QCOMPARE(f.originalPriceText, QString());
        QCOMPARE(f.dealPriceText, QStringLiteral("$1.99"));

        h.offerType = QStringLiteral("free");
        f = suggest(p);
        QCOMPARE(f.dealPriceText, QStringLiteral("$0")); // the offer price hint is not used for a free offer
    }
};

QTEST_GUILESS_MAIN(TestDraft)
#include "tst_draft.moc"
