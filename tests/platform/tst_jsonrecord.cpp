/*
 * Checks two small records against pairs of JSON routes that must agree: decode and the direct
 * reader read, encodeBytes and the streaming writeBytes, plain list decoding and decodeLongList.
 * Each record lists its members in jsonFields, and the templates under test work from that list,
 * so a new member is tested only once it is named there. Most checks use one route as the
 * reference for the other, or send a value out and back and compare it with the defaulted
 * operator==. Refusals are checked by the reason and path a DecodeError carries. The test slots
 * share no state and can run in any order.
 */
#include "platform/json/JsonReader.h"
#include "platform/json/JsonRecord.h"

#include <QTest>

using namespace kippet::json;

namespace {
// Nothing here calls the two conversion functions below. The templates in the headers above can
// find them only by argument-dependent lookup, so they must stay in the same namespace as Colour.
enum class Colour { red, darkBlue };
// Everything but red comes out as "darkBlue", so a third enumerator needs its own case here and in
// parseRawValue.
QString toRawValue(Colour c) { return c == Colour::red ? QStringLiteral("red") : QStringLiteral("darkBlue"); }
// The match is exact, case included, and a false return leaves *out untouched. The text "Red" is
// therefore no Colour, which the "unknown enum value" row expects to see as invalidValue at
// colour.
bool parseRawValue(QStringView s, Colour *out)
{
    if (s == u"red") { *out = Colour::red; return true; }
    if (s == u"darkBlue") { *out = Colour::darkBlue; return true; }
    return false;
}

struct Inner {
    QString name;
    static auto jsonFields() { return std::make_tuple(field("name", &Inner::name)); }
    bool operator==(const Inner &) const = default;
};

// Has one member for each kind of value under test: exact integer, optional, list of records,
// enum, member with a fallback, double and date. count, items, colour and ratio appear in every
// text that must decode; note, savedAt and flag may be absent or, as the rows show for note and
// flag, null.
struct Outer {
    qint64 count = 0;
    std::optional<QString> note;
    QList<Inner> items;
    Colour colour = Colour::red;
    bool flag = false;
    double ratio = 0;
    // In JSON this is a number of seconds counted from 2001-01-01 00:00 UTC, not from the Unix
    // epoch; decodesAndRoundTrips pins that down.
    std::optional<QDateTime> savedAt;
    static auto jsonFields()
    {
        // The tuple ties each JSON name to a member pointer. fieldOr carries the value to use when
        // the member is absent, where field alone makes a plain type required.
        return std::make_tuple(field("count", &Outer::count), field("note", &Outer::note), field("items", &Outer::items),
                               field("colour", &Outer::colour), fieldOr("flag", &Outer::flag, false),
                               field("ratio", &Outer::ratio), field("savedAt", &Outer::savedAt));
    }
    // Compares every member, so the round trips below also cover members that no line checks
    // singly.
    bool operator==(const Outer &) const = default;
};
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data, and QFETCH
// picks the columns by name. A column name and its QFETCH variable must therefore change together.
class TestJsonRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesAndRoundTrips()
    {
        // count is 2^53 + 1, which a double would round to 9007199254740992. flag and savedAt are
        // left out, ratio is written as an integer, and "extra" and "unknown" belong to no field
        // and must be passed over.
        const QByteArray text = R"({"count":9007199254740993,"note":null,"items":[{"name":"a","extra":1}],
            "colour":"darkBlue","ratio":2,"unknown":{"x":[]}})";
        const Outer o = decode<Outer>(text);
        QCOMPARE(o.count, 9007199254740993LL); // exact beyond 2^53
        QVERIFY(!o.note.has_value());
        QCOMPARE(o.items.size(), 1);
        QCOMPARE(o.items[0].name, QStringLiteral("a"));
        QCOMPARE(o.colour, Colour::darkBlue);
        QCOMPARE(o.flag, false);
        QCOMPARE(o.ratio, 2.0);

        const QJsonObject encoded = encode(o);
        QVERIFY(!encoded.contains(QStringLiteral("note"))); // absent optionals are left out
        QVERIFY(!encoded.contains(QStringLiteral("savedAt")));
        // Unlike an empty optional, a member with a fallback is written even when it holds the
        // fallback value.
        QVERIFY(encoded.contains(QStringLiteral("flag")));
        QCOMPARE(decode<Outer>(encodeBytes(o)), o);

        Outer dated = o;
        // 978307200000 ms is the start of 2001 in UTC; the 1500 ms on top become 1.5 in the JSON,
        // so fractions of a second survive.
        dated.savedAt = QDateTime::fromMSecsSinceEpoch(978307200000LL + 1500, Qt::UTC);
        QCOMPARE(encode(dated).value(QStringLiteral("savedAt")).toDouble(), 1.5);
        QCOMPARE(decode<Outer>(encodeBytes(dated)), dated);

        // The streaming writer gives the same JSON, escapes included.
        Outer tricky = dated;
        // arg() puts the control character U+0007 in place of %1, next to a two-byte character and
        // one that needs a surrogate pair.
        tricky.note = QStringLiteral("quote \" back \\ tab\t line\n bell%1 \u00e9 \U0001F600").arg(QChar(7));
        // 0.1 has no exact binary form, so the writer must give enough digits to read back the
        // same double.
        tricky.ratio = 0.1;
        tricky.flag = true;
        QCOMPARE(parse(writeBytes(tricky)), parse(encodeBytes(tricky)));
        QCOMPARE(decode<Outer>(writeBytes(tricky)), tricky);
        QCOMPARE(parse(writeBytes(o)), parse(encodeBytes(o)));
    }

    // The streaming writer's strings and integers are byte for byte those
    // of QJsonDocument, for every kind of character; records hold the same
    // values (QJsonDocument sorts the members, the writer keeps their order).
    void streamingWriterMatchesTheDocumentWriter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::newRow("plain") << QStringLiteral("ABCD-1234") << qint64(0);
        QTest::newRow("empty") << QString() << qint64(-1);
        // U+001F is the last control character JSON requires to be escaped; U+007F lies outside
        // that range.
        QTest::newRow("escapes and controls")
            << QStringLiteral("\"\\/\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QChar(0x7f) << qint64(9007199254740993LL);
        // U+07FF is the last character of two UTF-8 bytes and U+0800 the first of three, so both
        // sides of the boundary are covered.
        QTest::newRow("two and three bytes") << QStringLiteral("\u00e9\u07ff\u0800\u20ac\uffff") << qint64(-9007199254740993LL);
        // A high half before an ordinary character, a low half alone and a high half at the very
        // end. The number is the smallest qint64, whose negation does not fit the type.
        QTest::newRow("pairs and lone halves")
            << QStringLiteral("\U0001F600") + QChar(0xd800) + QStringLiteral("x") + QChar(0xdc00) + QChar(0xd83d)
            << std::numeric_limits<qint64>::min();
    }

    void streamingWriterMatchesTheDocumentWriter()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        Outer o;
        o.count = number;
        o.note = text;
        // Doubling the text puts its end against its start: in the last row a lone high half is
        // then followed by a complete pair.
        o.items = {Inner{text}, Inner{text + text}};
        QCOMPARE(parse(writeBytes(o)), parse(encodeBytes(o)));
        QCOMPARE(writeBytes(text), encodeBytes(text));
        QCOMPARE(writeBytes(number), encodeBytes(number));
    }

    // A long list decoded on several threads is the list, in order, and
    // fails like the plain decoding: with the first element that fails.
    void longListDecodesLikeAPlainList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("broken"); // indexes holding a number instead of a record
        QTest::addColumn<QString>("failurePath");
        QTest::newRow("short, whole") << 10 << QList<int>{} << QString();
        QTest::newRow("long, whole") << 5000 << QList<int>{} << QString();
        // The indexes are listed with the later one first, yet 1300 must be reported, whichever
        // thread meets its broken element first.
        QTest::newRow("long, broken twice") << 5000 << QList<int>{4700, 1300} << QStringLiteral("items[1300]");
        QTest::newRow("long, broken last") << 5000 << QList<int>{4999} << QStringLiteral("items[4999]");
    }

    // The plain Codec decoding is the reference. An empty failurePath selects the branch where
    // both must succeed; otherwise both must throw with that path.
    void longListDecodesLikeAPlainList()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, broken);
        QFETCH(QString, failurePath);
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(broken.contains(i) ? QJsonValue(i) : QJsonValue(encode(Inner{QString::number(i)})));
        if (failurePath.isEmpty()) {
            const QList<Inner> decoded = decodeLongList<Inner>(array, QStringLiteral("items"));
            QCOMPARE(decoded, (Codec<QList<Inner>>::decode(array, QStringLiteral("items"))));
            QCOMPARE(decoded.size(), count);
            QCOMPARE(decoded.last().name, QString::number(count - 1));
            return;
        }
        // Stays empty if nothing is thrown, so the comparison with a non-empty failurePath also
        // fails when the decoding wrongly succeeds.
        QString plain;
        try {
            Codec<QList<Inner>>::decode(array, QStringLiteral("items"));
        } catch (const DecodeError &error) {
            plain = error.path();
        }
        QCOMPARE(plain, failurePath);
        QString spread;
        try {
            decodeLongList<Inner>(array, QStringLiteral("items"));
        } catch (const DecodeError &error) {
            spread = error.path();
        }
        QCOMPARE(spread, failurePath);
    }

    void refusesWhatIsNotStrict_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("path");
        // Fills a valid record with the given count and items, so that a row has a single fault.
        // base("3.5") gives {"count":3.5,"items":[{"name":"a"}],"colour":"red","ratio":1}.
        const auto base = [](const char *count, const char *items = R"([{"name":"a"}])") {
            return QByteArray(R"({"count":)") + count + R"(,"items":)" + items + R"(,"colour":"red","ratio":1})";
        };
        using R = DecodeError::Reason;
        // Text that is not JSON has no place in the record to point at, so all notJson rows expect
        // an empty path.
        QTest::newRow("not json") << QByteArray("{") << int(R::notJson) << QString();
        QTest::newRow("trailing garbage") << QByteArray("{} x") << int(R::notJson) << QString();
        QTest::newRow("top level array") << QByteArray("[]") << int(R::wrongType) << QString();
        QTest::newRow("missing required")
            << QByteArray(R"({"items":[],"colour":"red","ratio":1})") << int(R::missing) << QStringLiteral("count");
        QTest::newRow("null required") << base("null") << int(R::null) << QStringLiteral("count");
        QTest::newRow("string for integer") << base("\"3\"") << int(R::wrongType) << QStringLiteral("count");
        QTest::newRow("fraction for integer") << base("3.5") << int(R::wrongType) << QStringLiteral("count");
        QTest::newRow("nested wrong type")
            << base("1", R"([{"name":"a"},{"name":5}])") << int(R::wrongType) << QStringLiteral("items[1].name");
        QTest::newRow("null element") << base("1", "[null]") << int(R::null) << QStringLiteral("items[0]");
        // Seconds that no 64-bit count of milliseconds holds.
        QTest::newRow("date far ahead")
            << QByteArray(R"({"count":1,"items":[],"colour":"red","ratio":1,"savedAt":1e303})") << int(R::invalidValue)
            << QStringLiteral("savedAt");
        // Times 1000 this is -9.3e18, just below the smallest qint64 of about -9.22e18.
        QTest::newRow("date far back")
            << QByteArray(R"({"count":1,"items":[],"colour":"red","ratio":1,"savedAt":-9.3e15})")
            << int(R::invalidValue) << QStringLiteral("savedAt");
        QTest::newRow("unknown enum value")
            << QByteArray(R"({"count":1,"items":[],"colour":"Red","ratio":1})") << int(R::invalidValue)
            << QStringLiteral("colour");
        // Faults of the text itself, for the direct reader's own scanner.
        QTest::newRow("empty") << QByteArray("") << int(R::notJson) << QString();
        // The white space is allowed, and a null document is reported as null, not as wrongType
        // like the array above.
        QTest::newRow("top level null") << QByteArray(" null ") << int(R::null) << QString();
        QTest::newRow("trailing comma") << base("1", R"([{"name":"a"},])") << int(R::notJson) << QString();
        QTest::newRow("leading zero") << base("01") << int(R::notJson) << QString();
        QTest::newRow("bare minus") << base("-") << int(R::notJson) << QString();
        QTest::newRow("unterminated string") << QByteArray("{\"count\":1,\"items\":[{\"name\":\"a") << int(R::notJson)
                                             << QString();
        QTest::newRow("short unicode escape") << base("1", R"([{"name":"\u12"}])") << int(R::notJson) << QString();
        QTest::newRow("not UTF-8") << base("1", "[{\"name\":\"\xff\"}]") << int(R::notJson) << QString();
        QTest::newRow("misspelt literal")
            << QByteArray(R"({"count":1,"items":[],"colour":"red","ratio":1,"flag":tru})") << int(R::notJson)
            << QString();
        // The brackets balance, so depth alone is the fault. A reader that skips unknown members
        // must still limit their nesting.
        QTest::newRow("unknown member too deep")
            << QByteArray(R"({"count":1,"items":[],"colour":"red","ratio":1,"x":)") + QByteArray(2000, '[')
                   + QByteArray(2000, ']') + "}"
            << int(R::notJson) << QString();
        // A skipped value is still checked: the comma before the closing brace must be refused
        // although no field wants "x".
        QTest::newRow("unknown member broken")
            << QByteArray(R"({"count":1,"items":[],"colour":"red","ratio":1,"x":{"a":1,}})") << int(R::notJson)
            << QString();
        QTest::newRow("missing colon") << QByteArray(R"({"count" 1})") << int(R::notJson) << QString();
    }
    // The direct reader refuses exactly what decode refuses, with the same
    // reason and path.
    void refusesWhatIsNotStrict()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, reason);
        QFETCH(QString, path);
        for (const bool direct : {false, true}) {
            try {
                if (direct)
                    read<Outer>(text);
                else
                    decode<Outer>(text);
                // Reached only when nothing was thrown. QFAIL returns from the slot, so if decode
                // fails the check, read is not tried for that row.
                QFAIL(direct ? "read" : "decoded");
            } catch (const DecodeError &e) {
                QCOMPARE(int(e.reason()), reason);
                QCOMPARE(e.path(), path);
            }
        }
    }

    void directReaderReadsLikeDecode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain") << QByteArray(R"({"count":-42,"items":[],"colour":"red","ratio":1})");
        QTest::newRow("unknown members, white space, optionals null")
            << QByteArray(" \n{ \"count\" : 9007199254740993 , \"note\":null,\"items\":[ {\"name\":\"a\",\"extra\":"
                          "[1,-2.5e+3,true,false,null,{\"x\":\"\\\"\"}]} ],\"colour\":\"darkBlue\",\"ratio\":0.1,"
                          "\"flag\":null,\"unknown\":{}}\t");
        QTest::newRow("escapes and characters beyond ASCII")
            << QByteArray("{\"count\":0,\"note\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00 "
                          "\xc3\xa9 \xe2\x82\xac\",\"items\":[{\"name\":\"\\u0041\"}],\"colour\":\"red\",\"ratio\":1}");
        QTest::newRow("numbers the codec reads")
            << QByteArray(R"({"count":1e3,"items":[],"colour":"red","ratio":-0,"savedAt":1.5})");
        // The smallest qint64 has 19 digits, and its digits without the sign already exceed the
        // largest qint64.
        QTest::newRow("integer beyond 18 digits")
            << QByteArray(R"({"count":-9223372036854775808,"items":[],"colour":"red","ratio":1,"flag":true})");
        // What Qt's parser lets pass is read alike.
        QTest::newRow("lenient text")
            << QByteArray("{\"count\":1.,\"items\":[{\"name\":\"tab\tand \\x\"}],\"colour\":\"red\",\"ratio\":2.}");
        // Texts repeated from element to element, alike and nearly alike.
        QTest::newRow("repeated texts")
            << QByteArray("{\"count\":0,\"note\":\"a\",\"items\":[{\"name\":\"a\"},{\"name\":\"a\"},{\"name\":\"b\"},{\"name\":\"\\u0061\"},"
                          "{\"name\":\"\xc3\xa9\"},{\"name\":\"ab\"},{\"name\":\"\"},{\"name\":\"\"},{\"name\":\"a\"},"
                          "{\"name\":\"0123456789012345678901234567890123456789\"},"
                          "{\"name\":\"0123456789012345678901234567890123456789\"}],\"colour\":\"red\",\"ratio\":1}");
        QTest::newRow("escaped member name")
            << QByteArray(R"({"\u0063ount":7,"items":[],"colour":"red","ratio":1})");
    }
    void directReaderReadsLikeDecode()
    {
        QFETCH(QByteArray, text);
        // decode supplies the expected value, so a row needs only its text, and one that decode
        // refuses fails by its exception.
        QCOMPARE(read<Outer>(text), decode<Outer>(text));
        using Lists = QMap<QString, QList<qint64>>;
        // The outer parentheses keep the macro from splitting its argument at the commas inside
        // the braces.
        QCOMPARE(read<Lists>(R"({"a":[1,2],"b":[]})"), (Lists{{"a", {1, 2}}, {"b", {}}}));
    }

    void wholeNumberWrittenAsDoubleIsAnInteger()
    {
        QCOMPARE(decodeValue<qint64>(parse("3.0")), 3LL);
        QCOMPARE(decodeValue<qint64>(parse("1e3")), 1000LL);
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeValue<qint64>(parse("1e30")));
        // 4294967296 is 2^32: it fits a qint64 but not an int, and cutting it to 32 bits would
        // silently give 0.
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeValue<int>(parse("4294967296")));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestJsonRecord)
#include "tst_jsonrecord.moc"
