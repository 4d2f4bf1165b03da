/*
 * Exercises PromoCSVParser from raw bytes to finished rows: choosing the encoding, splitting
 * records and quoted fields, finding the header, and reading a code, link and app id from each
 * row. Further tests cover what is derived for the file as a whole, namely the offer id, name, key
 * and classification hints, and the compact ParsedOfferCodes list that holds the rows. Most tests
 * enter through the text overload, and those on encodings and size use the byte overload. The two
 * are compared where they must agree. The link tests depend on the host names that initTestCase
 * sets for the whole process.
 */
#include "library/import/PromoCSVParser.h"
#include "library/import/TextRules.h"
#include "platform/Endpoints.h"

#include <QRandomGenerator>
#include <QTest>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

using namespace kippet;

namespace {

// Goes in through the text overload, so byte decoding plays no part. The default file name
// contains no offer id.
CSVParseResult parseText(const QString &text, const QString &filename = QStringLiteral("codes.csv"))
{
    return PromoCSVParser::parse(text, filename);
}

// Keeps file order and repeats, so comparing the list also checks the order of the rows and that
// duplicates were dropped.
QStringList codesOf(const CSVParseResult &result)
{
    QStringList codes;
    for (const ParsedOfferCode &code : result.codes)
        codes.append(code.code);
    return codes;
}

// Writes a byte order mark and then two bytes for each UTF-16 unit, so a surrogate pair comes out
// as two units in turn. For U+00E9 the little-endian bytes are E9 00 and the big-endian ones 00
// E9.
QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
    }
    return bytes;
}

// Ends in "code=" so that a test can append a code and get a complete link whose app id is 123.
const QString link123 = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=123&code=");

} // namespace

// Lets addColumn and QFETCH carry an optional string through the meta-type system. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestCSVParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fixes the two host names to the ones written in the test links. Whether a link yields a code
    // or an app id depends on its host, so other configured hosts would change the expected rows.
    void initTestCase()
    {
        endpoints::setOverride(endpoints::redemptionHostKey, QStringLiteral("apps.apple.com"));
        endpoints::setOverride(endpoints::lookupHostKey, QStringLiteral("itunes.apple.com"));
    }

    // The same two rows are written in several encodings. The accented offer name shows whether
    // the right one was chosen, because the codes themselves are plain ASCII.
    void decodesBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("codes");
        const QString text = QStringLiteral("Code,Name\nAAA,Réduction été\nBBB,Réduction été\n");
        const QStringList codes{QStringLiteral("AAA"), QStringLiteral("BBB")};
        QTest::newRow("utf-8") << text.toUtf8() << codes;
        QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << codes;
        QTest::newRow("utf-16 little endian") << utf16(text, true) << codes;
        QTest::newRow("utf-16 big endian") << utf16(text, false) << codes;
        // In Latin-1 é is the single byte E9, which is not valid UTF-8 before a "d". That makes
        // the parser fall back to Windows-1252, where E9 is é as well.
        QTest::newRow("not utf-8: windows-1252") << text.toLatin1() << codes;
        // C3 opens a two-byte UTF-8 sequence, but the data ends there. The incomplete sequence is
        // neither dropped nor replaced: the file is read as Windows-1252, where C3 is Ã.
        QTest::newRow("truncated utf-8 sequence: windows-1252")
            << QByteArray("A\nB\xC3") << QStringList{QStringLiteral("A"), QStringLiteral("B\u00C3")};
        // Only one mark is removed; the second stays part of the first cell.
        QTest::newRow("two utf-8 marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "AAA\n")
                                         << QStringList{QStringLiteral("\uFEFFAAA")};
    }
    void decodesBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, codes);
        const CSVParseResult result = PromoCSVParser::parse(data, QStringLiteral("codes.csv"));
        QCOMPARE(codesOf(result), codes);
        // These rows have a header line. With a mark left in front of it the first cell would not
        // match, and the header would be counted as a code.
        if (codes.first() == u"AAA") {
            QCOMPARE(result.skippedHeaders, 1); // no stray mark before "Code"
            QCOMPARE(result.offerName, QStringLiteral("Réduction été"));
        }
    }

    // Exports saved by spreadsheet programs on Windows: 0x80-0x9F are
    // typographic characters, not control characters or line breaks.
    void decodesWindows1252_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("name");
        // Read as Latin-1, 85 would be U+0085, which the parser treats as a line break, and the
        // offer name would be cut in two. In Windows-1252 it is an ellipsis.
        QTest::newRow("ellipsis stays in its row") << QByteArray("Code,Offer Name\r\nAAA,Summer sale\x85 50% off\r\nBBB,Summer sale\x85 50% off\r\n")
                                                   << QStringList{"AAA", "BBB"} << QStringLiteral("Summer sale\u2026 50% off");
        QTest::newRow("curly quotes and euro sign") << QByteArray("Code,Offer Name\nAAA,\x93Summer\x94 for 5 \x80\n")
                                                    << QStringList{"AAA"} << QStringLiteral("\u201CSummer\u201D for 5 \u20AC");
        // Windows-1252 assigns no character to 81, 8D, 8F, 90 and 9D, so each keeps its own number
        // as the code point. The literal is broken up because the letters b to f would otherwise
        // extend the escapes.
        QTest::newRow("undefined bytes keep their latin 1 code points")
            << QByteArray("Code,Offer Name\nAAA,a\x81" "b\x8D" "c\x8F" "d\x90" "e\x9D" "f\xE9\n") << QStringList{"AAA"}
            << QStringLiteral("a\u0081b\u008Dc\u008Fd\u0090e\u009Df\u00E9");
    }
    void decodesWindows1252()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, codes);
        QFETCH(QString, name);
        const CSVParseResult result = PromoCSVParser::parse(data, QStringLiteral("codes.csv"));
        QCOMPARE(codesOf(result), codes);
        QCOMPARE(result.offerName, name);
        QCOMPARE(result.skippedBlank, 0);
    }

    // Files larger than one decoding step: records, quoted line breaks and
    // the choice of encoding must not depend on where a step ends.
    void largeFilesReadLikeTheirText_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        QString utf8Text = QStringLiteral("Code,Offer Name,Redemption URL\r\n");
        QString asciiText = utf8Text;
        // Each UTF-8 record takes 73 bytes, about 438,000 in all, with a line break inside quotes
        // and a check mark of three bytes. A decoding step can therefore end inside a character, a
        // CR LF pair or a quoted field.
        for (int i = 0; i < 6000; ++i) {
            const QString code = QStringLiteral("K%1").arg(i, 6, 10, QLatin1Char('0'));
            const QString link = QStringLiteral("https://apps.apple.com/redeem?code=") + code;
            utf8Text += code + QStringLiteral(",\"Spring\r\nsale \u2713 %1\",").arg(i % 7) + link + QStringLiteral("\r\n");
            asciiText += code + QStringLiteral(",\"Spring\nsale %1\",").arg(i % 7) + link + QStringLiteral("\n");
        }
        QTest::newRow("utf-8") << utf8Text.toUtf8() << utf8Text;
        // Only the last row is not UTF-8: the whole file is Windows-1252.
        const QString last = QStringLiteral("LAST,Ende\u2026 50% off,\n");
        // The byte 85 comes after some 400,000 bytes of ASCII, which read the same in both
        // encodings. The choice of encoding cannot be settled by the start of the file, and what
        // was already read must match the final choice.
        QTest::newRow("windows-1252 in the last row") << (asciiText + QStringLiteral("LAST,Ende")).toLatin1() + "\x85 50% off,\n"
                                                      << asciiText + last;
    }
    void largeFilesReadLikeTheirText()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        // Guards the test itself: if the generated rows shrank, the data might fit into one
        // decoding step and the comparison would prove nothing about step ends.
        QVERIFY(data.size() > 300'000);
        const CSVParseResult fromBytes = PromoCSVParser::parse(data, QStringLiteral("codes.csv"));
        // Rules out that the comparison below succeeds merely because both results are empty.
        QVERIFY(fromBytes.codes.size() >= 6000);
        QCOMPARE(fromBytes, PromoCSVParser::parse(text, QStringLiteral("codes.csv")));
    }

    // The error column holds the PromoCSVError code as an int.
    void refusesBytes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("error");
        // The limit is 4,194,304 bytes. The content is plain text without any other fault, so the
        // size alone causes the refusal.
        QTest::newRow("one byte over 4 MiB") << QByteArray(4'194'305, 'A') << int(PromoCSVError::tooLarge);
        // The explicit length is needed because QByteArray would otherwise stop at the first NUL
        // and the byte under test would never reach the parser.
        QTest::newRow("nul in utf-8") << QByteArray("AAA\nB\0B\n", 8) << int(PromoCSVError::notText);
        QTest::newRow("nul in latin 1") << QByteArray("\xE9\0", 2) << int(PromoCSVError::notText);
        QTest::newRow("nul in utf-16") << utf16(QStringLiteral("A") + QChar(0) + QStringLiteral("B"), true)
                                       << int(PromoCSVError::notText);
        // After the two-byte mark three bytes remain, which is one whole unit and half of another.
        QTest::newRow("odd utf-16 length") << QByteArray("\xFF\xFE" "A\0B", 5) << int(PromoCSVError::notText);
        // D800 is the first half of a surrogate pair, but 0041 follows where the second half
        // belongs.
        QTest::newRow("lone utf-16 surrogate") << QByteArray("\xFE\xFF\xD8\x00\x00\x41", 6)
                                               << int(PromoCSVError::notText);
    }
    void refusesBytes()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, error);
        try {
            PromoCSVParser::parse(data, QStringLiteral("codes.csv"));
            // Reached when parse returns normally. Without it, input that is wrongly accepted
            // would pass the test in silence.
            QFAIL("parsed");
        } catch (const PromoCSVError &e) {
            QCOMPARE(int(e.code()), error);
        }
    }

    // Fills the size limit to the last byte. A row has nine digits, "-ABC" and a line break, 14
    // bytes, and 299,593 of them take 4,194,302 bytes. The remaining two become the code "ZZ",
    // which gives 299,594 codes. The rising number keeps the rows distinct, so none is dropped as
    // a duplicate.
    void acceptsExactlyFourMebibytes()
    {
        QByteArray data;
        data.reserve(4'194'304);
        for (int i = 0; data.size() + 14 <= 4'194'304; ++i)
            data.append(QByteArray::number(100'000'000 + i) + "-ABC\n");
        data.append(QByteArray(4'194'304 - data.size(), 'Z'));
        QCOMPARE(data.size(), 4'194'304);
        const CSVParseResult result = PromoCSVParser::parse(data, QStringLiteral("codes.csv"));
        QCOMPARE(result.codes.size(), 4'194'304 / 14 + 1);
        QCOMPARE(result.codes.last().code, QString(4'194'304 - (4'194'304 / 14) * 14, u'Z'));
    }

    // The blank column counts rows whose code cell is empty after trimming. Such rows are skipped
    // and give no code.
    void splitsRecords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("blank");
        const QStringList ab{QStringLiteral("A"), QStringLiteral("B")};
        QTest::newRow("lf") << QStringLiteral("A\nB") << ab << 0;
        QTest::newRow("cr lf") << QStringLiteral("A\r\nB\r\n") << ab << 0;
        QTest::newRow("cr") << QStringLiteral("A\rB\r") << ab << 0;
        QTest::newRow("line separator") << QStringLiteral("A\u2028B") << ab << 0;
        QTest::newRow("next line") << QStringLiteral("A\u0085B") << ab << 0;
        QTest::newRow("vertical tab and form feed") << QStringLiteral("A\vB\f") << ab << 0;
        QTest::newRow("trailing line break adds no row") << QStringLiteral("A\nB\n") << ab << 0;
        // The first of the two breaks ends the row of B, and the second ends an empty row. Nothing
        // follows it, so no third row is counted.
        QTest::newRow("two trailing line breaks add one blank") << QStringLiteral("A\nB\n\n") << ab << 1;
        // CR LF counts as one break. Taken as two, it would give three blank rows here instead of
        // one.
        QTest::newRow("cr lf cr lf is two breaks") << QStringLiteral("A\r\n\r\nB") << ab << 1;
        QTest::newRow("empty and space-only lines") << QStringLiteral("\nA\n  \t\n\nB") << ab << 3;
        // The code cell decides, so a row with text in another cell is still blank.
        QTest::newRow("code cell of spaces is blank") << QStringLiteral("A\n   ,x\nB") << ab << 1;
        // Trimming goes beyond ASCII and removes the no-break space U+00A0 and the ideographic
        // space U+3000 as well.
        QTest::newRow("cells trimmed") << QStringLiteral("  A \t,x\n\u00A0B\u3000") << ab << 0;
        // The parser puts no limit on the characters of a code, so spaces, accents and punctuation
        // pass.
        QTest::newRow("any cell is a code") << QStringLiteral("ä b-c!,x\n1") << QStringList{QStringLiteral("ä b-c!"), QStringLiteral("1")} << 0;
        QTest::newRow("nothing") << QString() << QStringList() << 0;
    }
    void splitsRecords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, codes);
        QFETCH(int, blank);
        const CSVParseResult result = parseText(text);
        QCOMPARE(codesOf(result), codes);
        QCOMPARE(result.skippedBlank, blank);
        QCOMPARE(result.skippedHeaders, 0);
        // Without a header and without a link, nothing tells the app, so every row must carry the
        // "unassigned" marker and no link.
        for (const ParsedOfferCode &code : result.codes) {
            QCOMPARE(code.adamId, QStringLiteral("unassigned"));
            QCOMPARE(code.redeemURL, std::nullopt);
        }
    }

    // Expected codes show how the first field of each record was read. Further records in the same
    // text reveal whether a line break was taken as structure or as content.
    void splitsQuotedFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("comma in quotes") << QStringLiteral("\"AB,C\",x") << QStringList{QStringLiteral("AB,C")};
        QTest::newRow("escaped quote") << QStringLiteral("\"A\"\"B\",x") << QStringList{QStringLiteral("A\"B")};
        // A quote opens a quoted field only as its first character. Later in an unquoted field it
        // is kept as text.
        QTest::newRow("quote inside an unquoted field") << QStringLiteral("A\"B,x") << QStringList{QStringLiteral("A\"B")};
        // The line break is kept exactly as written, CR included, and is not reduced to a single
        // LF.
        QTest::newRow("line break in quotes stays in the record")
            << QStringLiteral("\"A\r\nB\",x\nC") << QStringList{QStringLiteral("A\r\nB"), QStringLiteral("C")};
        // With no closing quote, commas and line breaks lose their meaning up to the end of the
        // text, and everything becomes one code. No error is raised.
        QTest::newRow("unclosed quote keeps the rest in one field")
            << QStringLiteral("\"A,B\nC,D\nE") << QStringList{QStringLiteral("A,B\nC,D\nE")};
        // The space comes first, so the quote is plain text and the line break after A still ends
        // the record. Had it opened a field, B would have been swallowed.
        QTest::newRow("quote after a space is ordinary")
            << QStringLiteral("x, \"A\nB") << QStringList{QStringLiteral("x"), QStringLiteral("B")};
        // Text after the closing quote is joined to the field, so "A" followed by B reads as AB.
        QTest::newRow("text after a closing quote")
            << QStringLiteral("\"A\"B,x") << QStringList{QStringLiteral("AB")};
        // A quote or comma followed by a combining mark is another character.
        QTest::newRow("quote with combining mark")
            << QStringLiteral("\"\u0301A,B\nC") << QStringList{QStringLiteral("\"\u0301A"), QStringLiteral("C")};
        // The comma and its accent form one character that separates nothing, so the whole text is
        // a single code.
        QTest::newRow("comma with combining mark")
            << QStringLiteral("A,\u0301B") << QStringList{QStringLiteral("A,\u0301B")};
        // A prepended mark joins the comma after it: no new field, no quotes.
        QTest::newRow("prepended mark before comma")
            << QStringLiteral("\u0600,\"A\nB\"") << QStringList{QStringLiteral("\u0600,\"A"), QStringLiteral("B\"")};
        QTest::newRow("emoji and accents pass through")
            << QStringLiteral("\"👍🏽,é\",x\nZ") << QStringList{QStringLiteral("👍🏽,é"), QStringLiteral("Z")};
    }
    void splitsQuotedFields()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, codes);
        QCOMPARE(codesOf(parseText(text)), codes);
    }

    // Quotes and commas carry structure only as characters of their own; the
    // quick neighbour test must agree with full grapheme segmentation.
    void quotesAndCommasStandAloneAsGraphemes()
    {
        // The pieces cover the kinds of neighbour that matter to segmentation: combining and
        // spacing marks, prepended marks, the zero-width joiner, an emoji with its modifier,
        // Hangul, a regional indicator, and CR and LF. U+110BD is a prepended mark stored as a
        // surrogate pair, so looking at a single UTF-16 unit before the quote is not enough.
        const QList<QString> pieces{
            QStringLiteral("\""), QStringLiteral(","), QStringLiteral("a"), QStringLiteral("\u0301"),
            QStringLiteral("\u0600"), QStringLiteral("\u200D"), QStringLiteral("\u0903"), QStringLiteral("👍"),
            QStringLiteral("\U0001F3FD"), QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\u1100"),
            QStringLiteral("\uAC00"), QStringLiteral("\U0001F1E6"), QStringLiteral(" "), QStringLiteral("\U000110BD")};
        UErrorCode status = U_ZERO_ERROR;
        // The character iterator of ICU finds grapheme boundaries. The root locale keeps the
        // machine's settings out of it.
        const std::unique_ptr<icu::BreakIterator> graphemes(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        QVERIFY(U_SUCCESS(status));
        // A fixed seed gives the same strings in every run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // The upper bound is exclusive, so a text has one to eight pieces.
            for (int n = random.bounded(1, 9); n > 0; --n)
                text += pieces[random.bounded(qsizetype(pieces.size()))];
            // Both string types count UTF-16 units, so an index into one is valid in the other.
            // The iterator keeps a reference to this string, which therefore has to live until the
            // loop over the text is done.
            const icu::UnicodeString unicode(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
            graphemes->setText(unicode);
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (text[i] != u'"' && text[i] != u',')
                    continue;
                // The character stands alone if there is a boundary on both sides of it. A
                // boundary in front alone would still allow a combining mark after it.
                const bool before = graphemes->isBoundary(int32_t(i));
                const bool after = graphemes->isBoundary(int32_t(i + 1));
                // The text is printed percent-encoded because many of the pieces are invisible or
                // would merge with their neighbours in the output.
                QVERIFY2(textrules::standsAlone(text, i) == (before && after),
                         qPrintable(QString::fromLatin1(text.toUtf8().toPercentEncoding()) + QStringLiteral(" at ")
                                   + QString::number(i)));
            }
        }
    }

    // Three rows fix where the app id comes from. The id in the link, 555, wins over 777 in the
    // column. Without a link the column is used. In the last row the link is on another host and
    // "abc" is not a number, so the app is unassigned, yet the link itself is kept.
    void mapsHeaderColumns()
    {
        const CSVParseResult result = parseText(QStringLiteral(
            "Offer Code,Redeem URL,App Apple ID\n"
            "AAA,https://apps.apple.com/redeem?ctx=offercodes&id=555&code=AAA,777\n"
            "BBB,,777\n"
            "CCC,https://example.com/x,abc\n"));
        QCOMPARE(result.skippedHeaders, 1);
        QCOMPARE(result.codes.toList(),
                 (QList<ParsedOfferCode>{
                     {QStringLiteral("AAA"), QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=555&code=AAA"),
                      QStringLiteral("555")},
                     {QStringLiteral("BBB"), std::nullopt, QStringLiteral("777")},
                     {QStringLiteral("CCC"), QStringLiteral("https://example.com/x"), QStringLiteral("unassigned")},
                 }));
    }

    // One header at most is skipped, and it must come before the first row of data. Blank rows
    // ahead of it do not count as data.
    void recognisesHeaderOnlyFirst_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("headers");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("keys ignore case, spaces, underscores, hyphens")
            << QStringLiteral("PROMO_CODE\nA") << 1 << QStringList{QStringLiteral("A")};
        QTest::newRow("header after blank lines")
            << QStringLiteral("\n\nCode\nA") << 1 << QStringList{QStringLiteral("A")};
        QTest::newRow("second header after data is a code")
            << QStringLiteral("Code\nA\nCode\nB") << 1
            << QStringList{QStringLiteral("A"), QStringLiteral("Code"), QStringLiteral("B")};
        // The title line is already a row of data, so the real header after it is read as a code
        // like any other.
        QTest::newRow("title line before the header")
            << QStringLiteral("My export\nCode,Name\nA,x") << 0
            << QStringList{QStringLiteral("My export"), QStringLiteral("Code"), QStringLiteral("A")};
        // The first cell matches a header key, but a link marks the row as data.
        QTest::newRow("row with a link is no header")
            << QStringLiteral("code,https://apps.apple.com/redeem?code=code\nA") << 0
            << QStringList{QStringLiteral("code"), QStringLiteral("A")};
        QTest::newRow("no code column") << QStringLiteral("Codes,Name\nA,x") << 0
                                        << QStringList{QStringLiteral("Codes"), QStringLiteral("A")};
        // The row "y" is too short to have the second column. Its first field is used as the code,
        // and the row is not lost.
        QTest::newRow("code column not first")
            << QStringLiteral("Name,Code\nx,A\ny") << 1 << QStringList{QStringLiteral("A"), QStringLiteral("y")};
    }
    void recognisesHeaderOnlyFirst()
    {
        QFETCH(QString, text);
        QFETCH(int, headers);
        QFETCH(QStringList, codes);
        const CSVParseResult result = parseText(text);
        QCOMPARE(result.skippedHeaders, headers);
        QCOMPARE(codesOf(result), codes);
    }

    // A duplicate is a repeat of code and app id together, with case respected. A,2 and a,1
    // therefore stay. An empty id and the invalid "x" both count as unassigned, so the last row
    // repeats the one before it. Together with the second A,1 that makes two.
    void countsDuplicatesPerApp()
    {
        const CSVParseResult result = parseText(QStringLiteral(
            "Code,App ID\nA,1\nA,1\nA,2\na,1\nA,\nA,x\n"));
        QCOMPARE(codesOf(result), (QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("a"),
                                               QStringLiteral("A")}));
        QCOMPARE(result.codes[1].adamId, QStringLiteral("2"));
        QCOMPARE(result.codes[3].adamId, QStringLiteral("unassigned"));
        QCOMPARE(result.skippedDuplicates, 2);
    }

    // Rows apart by line separators, which the first count of the rows
    // does not see: the result and the duplicate check grow past it and
    // still find every repeated (app id, code) pair.
    void rowsBeyondTheCountedLineBreaksFindTheirDuplicates()
    {
        QString text = QStringLiteral("Code,App ID,Link");
        QStringList expected;
        // The second round repeats all 300 rows of the first. App ids alternate between 1 and 2,
        // so C299 belongs to app 1 + 299 % 2 = 2. The links carry no id, which leaves the column
        // to decide.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 300; ++i) {
                const QString code = QStringLiteral("C%1").arg(i);
                text += QChar(0x2028) + code + QLatin1Char(',') + QString::number(1 + i % 2)
                    + QStringLiteral(",https://apps.apple.com/redeem?ctx=offercodes&code=") + code;
                if (round == 0)
                    expected.append(code);
            }
        }
        const CSVParseResult result = parseText(text);
        QCOMPARE(codesOf(result), expected);
        QCOMPARE(result.skippedDuplicates, 300);
        QCOMPARE(result.codes.last().adamId, QStringLiteral("2"));
        QCOMPARE(*result.codes.last().redeemURL, QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&code=C299"));
        // The same text as UTF-8 bytes must give an equal result, so the separators are handled
        // alike on both paths.
        QCOMPARE(PromoCSVParser::parse(text.toUtf8(), QStringLiteral("codes.csv")), result);
    }

    // Each text is a single row without a header. A link that is not accepted as a redemption link
    // becomes the code itself, unless a code stands in a field before it.
    void readsRedemptionLinks_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<QString>>("link");
        QTest::addColumn<QString>("adamId");
        const auto some = [](const QString &s) { return std::optional<QString>(s); };
        const QString redeem = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=123&code=AB12");
        QTest::newRow("one-field link gives its code") << redeem << QStringLiteral("AB12") << some(redeem) << QStringLiteral("123");
        // A country part before "redeem" and a slash after it are allowed. The code is
        // percent-decoded, %2B to a plus sign, while the link is kept as it was written.
        const QString upper = QStringLiteral("HTTPS://APPS.Apple.com/us/redeem/?code=X%2BY");
        QTest::newRow("scheme and host in any case, decoded code") << upper << QStringLiteral("X+Y") << some(upper) << QStringLiteral("unassigned");
        const QString lookup = QStringLiteral("https://itunes.apple.com/WebObjects/redeem?code=Q1");
        QTest::newRow("lookup host") << lookup << QStringLiteral("Q1") << some(lookup) << QStringLiteral("unassigned");
        // The id is not read either: a link that is not https is kept but tells nothing about the
        // app.
        const QString http = QStringLiteral("http://apps.apple.com/redeem?id=123&code=AB12");
        QTest::newRow("http link is itself the code") << http << http << some(http) << QStringLiteral("unassigned");
        const QString otherHost = QStringLiteral("https://apps.example.com/redeem?id=9&code=AB12");
        QTest::newRow("other host") << otherHost << otherHost << some(otherHost) << QStringLiteral("unassigned");
        // Port 443 is the default for https, but a port written out is enough to refuse the link.
        const QString port = QStringLiteral("https://apps.apple.com:443/redeem?code=AB12");
        QTest::newRow("port") << port << port << some(port) << QStringLiteral("unassigned");
        const QString user = QStringLiteral("https://me@apps.apple.com/redeem?code=AB12");
        QTest::newRow("user") << user << user << some(user) << QStringLiteral("unassigned");
        const QString notRedeem = QStringLiteral("https://apps.apple.com/redeemx?code=AB12");
        QTest::newRow("path not ending in redeem") << notRedeem << notRedeem << some(notRedeem) << QStringLiteral("unassigned");
        // The first code item decides. It is empty, and the later "code=B" is not used in its
        // place.
        const QString emptyCode = QStringLiteral("https://apps.apple.com/redeem?code=&code=B");
        QTest::newRow("first code item empty") << emptyCode << emptyCode << some(emptyCode) << QStringLiteral("unassigned");
        // The space makes the code unusable, so the link stands as the code, but the id 77 before
        // it still counts.
        const QString space = QStringLiteral("https://apps.apple.com/redeem?id=77&code=A B");
        QTest::newRow("invalid characters: no code, app id still read")
            << space << space << some(space) << QStringLiteral("77");
        const QString appPage = QStringLiteral("https://apps.apple.com/us/app/name/idiom/id456?mt=8");
        QTest::newRow("app page link, code column") << QStringLiteral("C9,") + appPage << QStringLiteral("C9") << some(appPage) << QStringLiteral("456");
        // The item name is matched without regard to case, so ID=x1 is the first id item. It is
        // not a number, and the search then goes to the path and finds 456. The later id=9 is
        // passed over.
        const QString idNotDigits = QStringLiteral("https://apps.apple.com/app/id456?ID=x1&id=9");
        QTest::newRow("first id item not digits falls back to the path")
            << QStringLiteral("C1,") + idNotDigits << QStringLiteral("C1") << some(idNotDigits) << QStringLiteral("456");
        QTest::newRow("link in a later field of a headerless row")
            << QStringLiteral("C2,x,") + redeem << QStringLiteral("C2") << some(redeem) << QStringLiteral("123");
        QTest::newRow("link with combining mark after the scheme is text")
            << QStringLiteral("C3,https://\u0301apps.apple.com/redeem?id=1") << QStringLiteral("C3")
            << std::optional<QString>() << QStringLiteral("unassigned");
    }
    void readsRedemptionLinks()
    {
        QFETCH(QString, row);
        QFETCH(QString, code);
        QFETCH(std::optional<QString>, link);
        QFETCH(QString, adamId);
        const CSVParseResult result = parseText(row);
        QCOMPARE(result.codes.toList(), (QList<ParsedOfferCode>{{code, link, adamId}}));
    }

    // Rows of one file whose links share their start up to the app id read
    // that id once; any difference up to there is read again.
    void readsTheAppIdOfEveryRowsLink_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("adamIds");
        const QString start = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&");
        QTest::newRow("same start") << QStringList{start + "id=12&code=A", start + "id=12&code=B"}
                                    << QStringList{"12", "12"};
        QTest::newRow("other id") << QStringList{start + "id=12&code=A", start + "id=34&code=B"}
                                  << QStringList{"12", "34"};
        // The id 12 is also the start of 123. Comparing the links only up to the end of the first
        // id would give the second row the wrong app.
        QTest::newRow("longer id") << QStringList{start + "id=12&code=A", start + "id=123&code=B"}
                                   << QStringList{"12", "123"};
        // The id may also end with the link or at a fragment mark, so its end cannot be found by
        // looking for "&" alone.
        QTest::newRow("id not followed by another item")
            << QStringList{start + "id=12&code=A", start + "id=12", start + "id=12#&code=C"} << QStringList{"12", "12", "12"};
        QTest::newRow("other host after a read id")
            << QStringList{start + "id=12&code=A", QStringLiteral("https://apps.example.com/redeem?ctx=offercodes&id=12&code=B")}
            << QStringList{"12", "unassigned"};
        // %31%32 decodes to 12, so links that differ as text can still name the same app.
        QTest::newRow("escaped id") << QStringList{start + "id=%31%32&code=A", start + "id=%31%32&code=B", start + "id=12&code=C"}
                                    << QStringList{"12", "12", "12"};
        // A row without a link must not take over the id of the row before it, and the link after
        // it is read as usual.
        QTest::newRow("rows without a link between")
            << QStringList{start + "id=12&code=A", QString(), start + "id=12&code=C"} << QStringList{"12", "unassigned", "12"};
    }
    void readsTheAppIdOfEveryRowsLink()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, adamIds);
        QString text = QStringLiteral("Code,Redemption URL\n");
        // The link goes in with the last arg call. It may contain %31, which a later call would
        // take for a place marker.
        for (int i = 0; i < links.size(); ++i)
            text += QStringLiteral("C%1,%2\n").arg(i).arg(links[i]);
        const CSVParseResult result = parseText(text);
        QStringList read;
        for (const ParsedOfferCode &code : result.codes)
            read.append(code.adamId);
        QCOMPARE(read, adamIds);
    }

    // A code that ends its link is its own string: changing either leaves
    // the other as it was, and the code's text ends where the code does.
    void codeAtTheEndOfItsLinkIsItsOwnString()
    {
        const QString link = link123 + QStringLiteral("AB12");
        const CSVParseResult result = parseText(QStringLiteral("Code,Link\nAB12,%1\n").arg(link));
        QCOMPARE(result.codes.size(), 1);
        ParsedOfferCode row = result.codes.constFirst();
        QCOMPARE(row.code, QStringLiteral("AB12"));
        // Reads up to the first NUL, since no length is given. It shows that the code is
        // terminated right after its last character, as callers of utf16() expect.
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(row.code.utf16())), QStringLiteral("AB12"));
        row.code.append(QStringLiteral("X"));
        QCOMPARE(*row.redeemURL, link);
        QCOMPARE(result.codes.constFirst().code, QStringLiteral("AB12"));

        // Both copies drop their link, so the code must hold up without it. Appending to one and
        // overwriting its first character must not show in the other copy or in the parsed result.
        ParsedOfferCode alone = result.codes.constFirst();
        alone.redeemURL.reset();
        ParsedOfferCode other = result.codes.constFirst();
        other.redeemURL.reset();
        alone.code.append(QStringLiteral("YZ"));
        alone.code[0] = QLatin1Char('Q');
        QCOMPARE(alone.code, QStringLiteral("QB12YZ"));
        QCOMPARE(other.code, QStringLiteral("AB12"));
        QCOMPARE(*result.codes.constFirst().redeemURL, link);
    }

    // The compact list gives back every row as it was appended, whatever
    // form its link takes (the code after a head shared with the rows
    // before, a head that changes and changes back, a link written out, no
    // link) and whichever app id it has; strings it handed out, and copies
    // of it, stay as they were while it grows.
    void keepsEveryRowAsAppended()
    {
        const QString head = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=12&code=");
        const QString otherHead = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=34&code=");
        const QString a12 = QStringLiteral("12");
        const QString a34 = QStringLiteral("34");
        // The app id varies apart from the link: CCC has 34 although its link says 12. GGG has its
        // code inside the link but not at the end. In the row of e.com/I the code is the entire
        // link, which leaves nothing in front of it. The row with the emoji goes beyond Latin-1.
        const QList<ParsedOfferCode> rows{
            {QStringLiteral("AAA"), head + QStringLiteral("AAA"), a12},
            {QStringLiteral("BBB"), head + QStringLiteral("BBB"), a12},
            {QStringLiteral("CCC"), head + QStringLiteral("CCC"), a34},
            {QStringLiteral("DDD"), otherHead + QStringLiteral("DDD"), a34},
            {QStringLiteral("EEE"), head + QStringLiteral("EEE"), a34},
            {QStringLiteral("FFF"), std::nullopt, a34},
            {QStringLiteral("GGG"), QStringLiteral("https://example.com/x?code=GGG&id=1"), a34},
            {QStringLiteral("HHH"), head + QStringLiteral("HHH"), a34},
            {QStringLiteral("https://e.com/I"), QStringLiteral("https://e.com/I"), QStringLiteral("unassigned")},
            {QStringLiteral("Prämie🌞"), head + QStringLiteral("Prämie🌞"), QStringLiteral("unassigned")},
            {QStringLiteral("JJJ"), std::nullopt, QStringLiteral("unassigned")},
        };
        ParsedOfferCodes codes;
        QList<QString> handedOut;
        QList<ParsedOfferCodes> copies;
        for (const ParsedOfferCode &row : rows) {
            codes.append(row);
            handedOut.append(codes.code(codes.size() - 1));
            // Copy i is taken after i + 1 rows. Later appends must not reach it, which the loop
            // below checks against the first i + 1 rows.
            copies.append(codes);
        }
        QCOMPARE(codes.toList(), rows);
        // Starts with text in it to show that redeemURLInto empties the string for a row without a
        // link, and does not just return false.
        QString link = QStringLiteral("left over from before");
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(codes.at(i), rows[i]);
            QCOMPARE(codes.codeView(i), rows[i].code);
            QCOMPARE(codes.adamId(i), rows[i].adamId);
            QCOMPARE(codes.hasRedeemURL(i), rows[i].redeemURL.has_value());
            QCOMPARE(codes.redeemURLInto(i, link), rows[i].redeemURL.has_value());
            QCOMPARE(link, rows[i].redeemURL.value_or(QString()));
            QCOMPARE(copies[i].toList(), rows.first(i + 1));
        }
        // The list is replaced first, so the strings compared next cannot depend on it still
        // holding its rows.
        codes = ParsedOfferCodes();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(handedOut[i], rows[i].code);
            QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(handedOut[i].utf16())), rows[i].code);
        }
        // Building the list from all rows at once must equal building it by appends, while a list
        // of the first three rows must differ.
        QCOMPARE(ParsedOfferCodes(rows), copies.last());
        QVERIFY(ParsedOfferCodes(rows.first(3)) != copies.last());

        // A list moved from is empty, as a QList is.
        ParsedOfferCodes taken = std::move(copies.last());
        QVERIFY(copies.last().isEmpty());
        QCOMPARE(copies.last().toList(), QList<ParsedOfferCode>());
        // Assigning back shows that a list which was moved from can be used again, and that move
        // assignment empties its source too.
        copies.last() = std::move(taken);
        QVERIFY(taken.isEmpty());
        QCOMPARE(copies.last().toList(), rows);
    }

    // Compares the whole result, so the fields not set in the expected value must have their
    // defaults in the parsed one: no duplicates, no blanks, no offer id and no hints. The offer
    // name comes from the file name. A single arg call fills in both links, because it replaces
    // every occurrence of %1.
    void readsFrozenPublicationText()
    {
        const QString text = QStringLiteral("code,redeem-url\n\"AAA\",\"%1AAA\"\n\"BBB\",\"%1BBB\"\n").arg(link123);
        const CSVParseResult result = PromoCSVParser::parse(text, QStringLiteral("frozen.csv"));
        CSVParseResult expected;
        expected.codes = {{QStringLiteral("AAA"), link123 + QStringLiteral("AAA"), QStringLiteral("123")},
                          {QStringLiteral("BBB"), link123 + QStringLiteral("BBB"), QStringLiteral("123")}};
        expected.offerName = QStringLiteral("frozen");
        expected.skippedHeaders = 1;
        QCOMPARE(result, expected);
    }

    // A file stands for one offer. The file name and the offer id column are both sources, and
    // these rows fix which one counts.
    void takesOfferIdFromColumnAndName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<std::optional<QString>>("offerID");
        const QString uuid = QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
        QTest::newRow("file name") << QStringLiteral("A\n") << QStringLiteral("OfferCodeOneTimeUseCodes_987.csv")
                                   << std::optional<QString>(QStringLiteral("987"));
        QTest::newRow("one column value") << QStringLiteral("Code,Offer ID\nA,%1\nB,%1\n").arg(uuid)
                                          << QStringLiteral("codes.csv") << std::optional<QString>(uuid);
        QTest::newRow("file name wins over one column value")
            << QStringLiteral("Code,Offer ID\nA,555\n") << QStringLiteral("OfferCodeOneTimeUseCodes_987.csv")
            << std::optional<QString>(QStringLiteral("987"));
        // Two different valid ids in the column contradict each other. The result is no id at all,
        // and even the one in the file name is not used.
        QTest::newRow("two column values give none")
            << QStringLiteral("Code,Campaign ID\nA,555\nB,556\n") << QStringLiteral("OfferCodeOneTimeUseCodes_987.csv")
            << std::optional<QString>();
        QTest::newRow("invalid column values are ignored")
            << QStringLiteral("Code,Offer ID\nA,555\nB,abc\nC,\n") << QStringLiteral("codes.csv")
            << std::optional<QString>(QStringLiteral("555"));
        // The second row repeats code A and is dropped before its id counts, so 556 causes no
        // conflict.
        QTest::newRow("duplicate rows do not count")
            << QStringLiteral("Code,Offer ID\nA,555\nA,556\n") << QStringLiteral("codes.csv")
            << std::optional<QString>(QStringLiteral("555"));
    }
    void takesOfferIdFromColumnAndName()
    {
        QFETCH(QString, text);
        QFETCH(QString, filename);
        QFETCH(std::optional<QString>, offerID);
        QCOMPARE(PromoCSVParser::parse(text, filename).offerID, offerID);
    }

    // A hint is kept when all filled cells of its column agree after trimming. The single "US"
    // therefore stands despite the empty cell, while EUR and USD cancel each other out.
    void takesOfferNameAndHints()
    {
        const QString header = QStringLiteral("Code,Product Name,Offer Type,Currency,Territory Codes,Expires On\n");
        CSVParseResult result = parseText(header + QStringLiteral("A,Gold,Free,EUR,US,2027-01-01\n"
                                                                  "B,Gold, Free ,USD,,2027-01-01\n"),
                                          QStringLiteral("Spring.csv"));
        QCOMPARE(result.offerName, QStringLiteral("Gold"));
        QVERIFY(result.offerNameIsExplicit);
        CSVClassificationHints hints;
        hints.iapName = QStringLiteral("Gold"); // the name column is also a hint column
        hints.offerType = QStringLiteral("Free");
        hints.territoryCodes = QStringLiteral("US");
        hints.expiresOn = QStringLiteral("2027-01-01");
        QCOMPARE(result.classificationHints, hints);

        // Gold and Silver disagree, so there is no offer name. The file name is not used instead,
        // since either choice would be a guess.
        result = parseText(header + QStringLiteral("A,Gold\nB,Silver\n"), QStringLiteral("Spring.csv"));
        QCOMPARE(result.offerName, std::nullopt);
        QVERIFY(!result.offerNameIsExplicit);

        // An identifier, a link and an empty cell do not count as names. The column is treated as
        // if it said nothing, so the file name is used and the name is not marked as explicit.
        result = parseText(QStringLiteral("Code,Name\nA,E621E1F8-C36C-495A-93FC-0C247A3E6E5F\nB,https://x\nC,\n"),
                           QStringLiteral("Spring.csv"));
        QCOMPARE(result.offerName, QStringLiteral("Spring"));
        QVERIFY(!result.offerNameIsExplicit);

        // Without a header the columns have no meaning, so Gold and Free are not read as hints.
        result = parseText(QStringLiteral("A,Gold,Free\n"), QStringLiteral("Spring.csv"));
        QCOMPARE(result.classificationHints, CSVClassificationHints());
        QCOMPARE(result.offerName, QStringLiteral("Spring"));

        // The last of several columns of one hint field is used.
        result = parseText(QStringLiteral("Code,Type,Product Type\nA,app,consumable\n"));
        QCOMPARE(result.classificationHints.productType, QStringLiteral("consumable"));
    }

    // A file name gives either an offer id or an offer name, not both. The key is the id if there
    // is one, then the name, then the word "offer".
    void fileNameRules_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<std::optional<QString>>("offerID");
        QTest::addColumn<std::optional<QString>>("offerName");
        QTest::addColumn<QString>("offerKey");
        const auto some = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        const std::optional<QString> none;
        QTest::newRow("id") << QStringLiteral("OfferCodeOneTimeUseCodes_987.csv") << some("987") << none << QStringLiteral("987");
        // File managers add such a number when a name is taken. With a space before it, it is
        // ignored. The hyphen two rows below makes the whole text an ordinary name.
        QTest::newRow("copy number") << QStringLiteral("OfferCodeOneTimeUseCodes_987 2.csv") << some("987") << none << QStringLiteral("987");
        QTest::newRow("copy number in parentheses")
            << QStringLiteral("/Users/x/Downloads/OfferCodeOneTimeUseCodes_987 (3).csv") << some("987") << none << QStringLiteral("987");
        QTest::newRow("hyphen") << QStringLiteral("OfferCodeOneTimeUseCodes_987-2.csv") << none
                                << some("OfferCodeOneTimeUseCodes_987-2") << QStringLiteral("OfferCodeOneTimeUseCodes_987-2");
        // An id has at most 30 digits. The extra digit is not cut off: the text stops being an id
        // and serves as the name.
        QTest::newRow("31 digits") << QStringLiteral("OfferCodeOneTimeUseCodes_1234567890123456789012345678901.csv") << none
                                   << some("OfferCodeOneTimeUseCodes_1234567890123456789012345678901")
                                   << QStringLiteral("OfferCodeOneTimeUseCodes_1234567890123456789012345678901");
        QTest::newRow("30 digits") << QStringLiteral("OfferCodeOneTimeUseCodes_123456789012345678901234567890.txt")
                                   << some("123456789012345678901234567890") << none << QStringLiteral("123456789012345678901234567890");
        QTest::newRow("upper uuid") << QStringLiteral("OfferCodeOneTimeUseCodes_E621E1F8-C36C-495A-93FC-0C247A3E6E5F.csv")
                                    << some("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") << none << QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        QTest::newRow("lower uuid") << QStringLiteral("OfferCodeOneTimeUseCodes_e621e1f8-c36c-495a-93fc-0c247a3e6e5f")
                                    << some("e621e1f8-c36c-495a-93fc-0c247a3e6e5f") << none << QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
        QTest::newRow("prefix case matters") << QStringLiteral("offercodeonetimeusecodes_987.csv") << none
                                             << some("offercodeonetimeusecodes_987") << QStringLiteral("offercodeonetimeusecodes_987");
        QTest::newRow("copy text") << QStringLiteral("OfferCodeOneTimeUseCodes_987 copy.csv") << none
                                   << some("OfferCodeOneTimeUseCodes_987 copy") << QStringLiteral("OfferCodeOneTimeUseCodes_987 copy");
        // Nothing is left after trimming, so there is neither id nor name, and the key falls back
        // to a fixed word and is never empty.
        QTest::newRow("space name") << QStringLiteral(" .csv") << none << none << QStringLiteral("offer");
        QTest::newRow("plain name") << QStringLiteral("Spring Promo.csv") << none << some("Spring Promo") << QStringLiteral("Spring Promo");
        // Just the last extension is removed, and the dot inside the name stays.
        QTest::newRow("several dots") << QStringLiteral("promo.codes.txt") << none << some("promo.codes") << QStringLiteral("promo.codes");
        QTest::newRow("empty") << QString() << none << none << QStringLiteral("offer");
    }
    void fileNameRules()
    {
        QFETCH(QString, filename);
        QFETCH(std::optional<QString>, offerID);
        QFETCH(std::optional<QString>, offerName);
        QFETCH(QString, offerKey);
        QCOMPARE(PromoCSVParser::offerID(filename), offerID);
        QCOMPARE(PromoCSVParser::offerName(filename), offerName);
        QCOMPARE(PromoCSVParser::offerKey(offerID, filename), offerKey);
        // An id passed in wins over whatever the file name contains.
        QCOMPARE(PromoCSVParser::offerKey(QStringLiteral("K1"), filename), QStringLiteral("K1"));
        // An empty offer id counts as none.
        QCOMPARE(PromoCSVParser::offerKey(QString(), filename), PromoCSVParser::offerKey(std::nullopt, filename));
    }

    void offerIdentifiers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one digit") << QStringLiteral("7") << true;
        QTest::newRow("30 digits") << QString(30, u'9') << true;
        QTest::newRow("31 digits") << QString(31, u'9') << false;
        QTest::newRow("empty") << QString() << false;
        // Unicode counts these as digits too, but an identifier takes ASCII digits only.
        QTest::newRow("arabic-indic digits") << QStringLiteral("١٢٣") << false;
        QTest::newRow("minus") << QStringLiteral("-1") << false;
        QTest::newRow("uuid") << QStringLiteral("e621e1f8-C36C-495a-93fc-0c247a3e6e5f") << true;
        // QUuid itself accepts braces, so the check is stricter than parsing: the plain form with
        // hyphens is required, in either case.
        QTest::newRow("uuid in braces") << QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}") << false;
        QTest::newRow("compact uuid") << QStringLiteral("e621e1f8c36c495a93fc0c247a3e6e5f") << false;
    }
    void offerIdentifiers()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidOfferIdentifier(text), valid);
    }

    // There are two separate limits, 4,194,304 bytes for the text and 100,000 more for the request
    // body. Either one alone leads to a refusal.
    void guardsUploadSize_data()
    {
        QTest::addColumn<QChar>("fill");
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("both at their limits") << QChar(u'a') << qsizetype(4'194'304) << qint64(4'294'304) << false;
        QTest::newRow("body one byte over") << QChar(u'a') << qsizetype(4'194'304) << qint64(4'294'305) << true;
        QTest::newRow("text one byte over") << QChar(u'a') << qsizetype(4'194'305) << qint64(10) << true;
        // Each é takes two bytes in UTF-8, so 2,097,152 of them reach the limit exactly. A limit
        // on characters would let through twice as much.
        QTest::newRow("two-byte characters at the limit") << QChar(u'é') << qsizetype(2'097'152) << qint64(0) << false;
        QTest::newRow("two-byte characters over") << QChar(u'é') << qsizetype(2'097'153) << qint64(0) << true;
    }
    void guardsUploadSize()
    {
        QFETCH(QChar, fill);
        QFETCH(qsizetype, length);
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, refused);
        const auto message = PromoCSVParser::uploadTooLargeMessage(QString(length, fill), bodyBytes);
        QCOMPARE(message.has_value(), refused);
        // The full wording is compared because the user reads it: it must give the size per file
        // and say that nothing was imported.
        if (message)
            QCOMPARE(*message, QStringLiteral("This CSV is too large to import into Wharfen. Split it into smaller CSV "
                                              "files (up to 4 MB each), then import them separately. No codes were "
                                              "imported in this attempt."));
    }
};

// The parser needs no window system, so a core application is enough. The generated moc code is
// included here since the test class has no header of its own.
QTEST_GUILESS_MAIN(TestCSVParser)
#include "tst_csvparser.moc"
