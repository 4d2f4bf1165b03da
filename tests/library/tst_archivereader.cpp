/*
 * Checks which files KippetArchiveReader takes out of a zip archive and how it refuses what it
 * cannot use. The archives come from makeZip, and the damaged ones have bytes changed or cut off
 * afterwards. A helper runs the reader and turns the result into a list of strings, either the
 * file names or a single error text, so that one column of expected values serves success and
 * failure alike. It drops the content, which has a test of its own.
 */
#include "import_zipfixture.h"
#include "library/import/ArchiveReader.h"
#include "library/import/PromoCSVParser.h"

#include <QTest>

#include <zip.h>

using namespace kippet;
using kippet::testing::makeZip;
using kippet::testing::ZipEntry;

namespace {

constexpr qsizetype mebibyte = 1'048'576;

// The names of the files taken out, or the kind of error.
QStringList outcome(const QByteArray &archive, const CancellationToken &token = {})
{
    try {
        QStringList names;
        // The names keep the order in which the reader returns the files, so the rows check that
        // order too.
        for (const KippetImportFile &file : KippetArchiveReader::codeFiles(archive, token))
            names.append(file.filename);
        return names;
    } catch (const KippetArchiveReader::ImportError &e) {
        switch (e.code()) {
        case KippetArchiveReader::ImportError::noExports:
            return {QStringLiteral("error: noExports")};
        case KippetArchiveReader::ImportError::tooManyFiles:
            return {QStringLiteral("error: tooManyFiles")};
        case KippetArchiveReader::ImportError::damaged:
            return {QStringLiteral("error: damaged")};
        }
    } catch (const PromoCSVError &e) {
        return {e.code() == PromoCSVError::tooLarge ? QStringLiteral("error: tooLarge") : QStringLiteral("error: notText")};
    } catch (const CancelledError &) {
        return {QStringLiteral("error: cancelled")};
    } catch (const PlatformError &e) {
        // Keeps the domain and the code, so that a test can tell which library error came through.
        return {QStringLiteral("error: %1 %2").arg(e.domain()).arg(e.code())};
    }
    // Reached only by an ImportError whose code is not in the switch. No test expects an empty
    // list, so such a code would show up as a failure.
    return {};
}

// Names count up from codes-0.csv, and each file is filled with one letter, starting again at A
// after 26 files.
QList<ZipEntry> codeFiles(int count, qsizetype size = 8)
{
    QList<ZipEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("codes-%1.csv").arg(i), QByteArray(size, char('A' + i % 26))});
    return entries;
}

// Must follow the same pattern as the names in codeFiles, since the rows compare the two.
QStringList names(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("codes-%1.csv").arg(i));
    return list;
}

} // namespace

class TestArchiveReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void takesCodeFiles_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QStringList>("expected");
        const QStringList damaged{QStringLiteral("error: damaged")};

        QTest::newRow("one file at the top") << makeZip({{QStringLiteral("codes.csv"), "A\nB\n"}})
                                             << QStringList{QStringLiteral("codes.csv")};
        // Only the last part of a path is kept, so two files may come out with the same name, and
        // neither replaces the other.
        QTest::newRow("files in folders keep their own names")
            << makeZip({{QStringLiteral("export/"), {}, ZipEntry::folder},
                        {QStringLiteral("export/a.csv"), "A"},
                        {QStringLiteral("export/deeper/a.csv"), "B"},
                        {QStringLiteral("/b.txt"), "C"}})
            << QStringList{QStringLiteral("a.csv"), QStringLiteral("a.csv"), QStringLiteral("b.txt")};
        // Only the last extension counts, which is why codes.csv.zip is left out.
        QTest::newRow("extensions in any case")
            << makeZip({{QStringLiteral("CODES.CSV"), "A"}, {QStringLiteral("codes.Txt"), "B"},
                        {QStringLiteral("codes.text"), "C"}, {QStringLiteral("codes.pdf"), "D"},
                        {QStringLiteral("codes"), "E"}, {QStringLiteral("codes.csv.zip"), "F"}})
            << QStringList{QStringLiteral("CODES.CSV"), QStringLiteral("codes.Txt"), QStringLiteral("codes.text")};
        // One hidden folder anywhere in the path is enough to skip a file, even if its own name is
        // a plain codes.csv.
        QTest::newRow("hidden and companion files are skipped")
            << makeZip({{QStringLiteral("__MACOSX/._codes.csv"), "x"}, {QStringLiteral("._codes.csv"), "x"},
                        {QStringLiteral(".DS_Store"), "x"}, {QStringLiteral(".hidden/codes.csv"), "x"},
                        {QStringLiteral("export/__MACOSX/codes.csv"), "x"}, {QStringLiteral("codes.csv"), "A"}})
            << QStringList{QStringLiteral("codes.csv")};
        // If nothing is left after skipping, that is an error and not an empty list.
        QTest::newRow("only hidden files")
            << makeZip({{QStringLiteral("__MACOSX/._codes.csv"), "x"}, {QStringLiteral(".DS_Store"), "x"}})
            << QStringList{QStringLiteral("error: noExports")};
        // Both names end in .csv, so only the kind of entry can rule them out.
        QTest::newRow("symbolic links and folders are skipped")
            << makeZip({{QStringLiteral("link.csv"), "/etc/passwd", ZipEntry::symbolicLink},
                        {QStringLiteral("folder.csv/"), {}, ZipEntry::folder},
                        {QStringLiteral("codes.csv"), "A"}})
            << QStringList{QStringLiteral("codes.csv")};
        QTest::newRow("empty code file") << makeZip({{QStringLiteral("codes.csv"), {}}})
                                         << QStringList{QStringLiteral("codes.csv")};
        // The PDF is the 33rd entry but no code file, so it does not count towards the limit of
        // 32.
        QTest::newRow("32 code files") << makeZip(codeFiles(32) + QList<ZipEntry>{{QStringLiteral("notes.pdf"), "x"}})
                                       << names(32);
        QTest::newRow("33 code files") << makeZip(codeFiles(33)) << QStringList{QStringLiteral("error: tooManyFiles")};
        QTest::newRow("exactly 4 MiB in total") << makeZip(codeFiles(2, 2 * mebibyte)) << names(2);
        // Each file alone would fit into 4 MiB; together they have 6, so the limit has to apply to
        // the sum.
        QTest::newRow("two files of 3 MiB") << makeZip(codeFiles(2, 3 * mebibyte))
                                            << QStringList{QStringLiteral("error: tooLarge")};
        QTest::newRow("one byte over 4 MiB")
            << makeZip(codeFiles(2, 2 * mebibyte) + QList<ZipEntry>{{QStringLiteral("z.csv"), "Z"}})
            << QStringList{QStringLiteral("error: tooLarge")};
        // A single repeated letter deflates to well under a mebibyte, so the size of the archive
        // itself gives no hint of the 64 MiB inside.
        QTest::newRow("large entry by its declared size")
            << makeZip({{QStringLiteral("bomb.csv"), QByteArray(64 * mebibyte, 'A')}})
            << QStringList{QStringLiteral("error: tooLarge")};
        QTest::newRow("not an archive") << QByteArray("Code\nA\nB\n").repeated(10) << damaged;
        QTest::newRow("empty bytes") << QByteArray() << damaged;
        // The record that closes an archive is 22 bytes long without a comment, so cutting off 10
        // leaves it incomplete.
        QTest::newRow("truncated archive") << makeZip({{QStringLiteral("codes.csv"), "A\nB\n"}}).chopped(10) << damaged;
    }
    void takesCodeFiles()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QStringList, expected);
        QCOMPARE(outcome(archive), expected);
    }

    void extractsContent()
    {
        // 5 + 5000 * 11 = 55005 bytes that are deflated, next to a stored file, so that both ways
        // of keeping content are read back.
        const QByteArray content = QByteArray("Code\n") + QByteArray("ABCDEFGHIJ\n").repeated(5000);
        const QList<KippetImportFile> files =
            KippetArchiveReader::codeFiles(makeZip({{QStringLiteral("offers/OfferCodeOneTimeUseCodes_987.csv"), content},
                                                    {QStringLiteral("raw.txt"), "X", ZipEntry::file, true}}));
        QCOMPARE(files, (QList<KippetImportFile>{
                            {content, QStringLiteral("OfferCodeOneTimeUseCodes_987.csv"), std::nullopt, std::nullopt},
                            {"X", QStringLiteral("raw.txt"), std::nullopt, std::nullopt}}));
    }

    void refusesContentThatDoesNotMatchItsRecord_data()
    {
        QTest::addColumn<QByteArray>("archive");
        const QByteArray content("UNIQUE-CONTENT-1234567890\n");
        // Stored, so that the content can be found in the archive byte for byte.
        const QByteArray archive = makeZip({{QStringLiteral("codes.csv"), content, ZipEntry::file, true}});

        QByteArray changedContent = archive;
        const qsizetype at = changedContent.indexOf(content);
        QVERIFY(at > 0);
        // Puts X in place of the Q. The length stays the same, so only the checksum can reveal the
        // change.
        changedContent[at + 3] = 'X';
        QTest::newRow("changed content") << changedContent;

        // The central directory records CRC-32 (offset 16) and the
        // uncompressed size (offset 24) of each entry.
        const qsizetype directory = archive.lastIndexOf("PK\x01\x02");
        QVERIFY(directory > 0);
        QByteArray changedCrc = archive;
        // Flipping one bit makes the recorded checksum wrong whatever its value was.
        changedCrc[directory + 16] = char(changedCrc[directory + 16] ^ 0x01);
        QTest::newRow("changed crc") << changedCrc;
        QByteArray changedSize = archive;
        // The size is stored low byte first. The content has 26 bytes, so the record now claims
        // 25.
        changedSize[directory + 24] = char(changedSize[directory + 24] - 1);
        QTest::newRow("changed size") << changedSize;
    }
    void refusesContentThatDoesNotMatchItsRecord()
    {
        QFETCH(QByteArray, archive);
        QCOMPARE(outcome(archive), QStringList{QStringLiteral("error: damaged")});
    }

    void passesOnInflateErrors()
    {
        // Deflated content whose stream is broken right after its start.
        QByteArray archive = makeZip({{QStringLiteral("codes.csv"), QByteArray("ABCDEFGHIJKLMNOP\n").repeated(4000)}});
        // The entry's data follows its local header (30 bytes), name and extra field.
        const auto field = [&](int at) { return qsizetype(uchar(archive[at])) | qsizetype(uchar(archive[at + 1])) << 8; };
        // The two fields are the lengths of the name and of the extra field, each stored low byte
        // first. The name codes.csv has 9 bytes, so the data starts at 39 plus the extra field.
        const qsizetype data = 30 + field(26) + field(28);
        // Leaves the first two bytes of the stream and overwrites the next 38, so that inflating
        // starts and then fails. The headers stay intact, and the archive still opens.
        for (qsizetype i = data + 2; i < data + 40; ++i)
            archive[i] = char(0xFF);
        // The library's own error has to come through here, not the reader's "damaged".
        const QStringList result = outcome(archive);
        QCOMPARE(result.size(), 1);
        // libzip words it as a zlib or compressed-data error, by version.
        QVERIFY2(result.first() == QStringLiteral("error: zip %1").arg(ZIP_ER_ZLIB)
                     || result.first() == QStringLiteral("error: zip %1").arg(ZIP_ER_COMPRESSED_DATA),
                 qPrintable(result.first()));
    }

    void cancels()
    {
        // Cancelled before the reader starts, so even a good archive must give no files.
        CancellationSource source;
        source.cancel();
        QCOMPARE(outcome(makeZip({{QStringLiteral("codes.csv"), "A"}}), source.token()),
                 QStringList{QStringLiteral("error: cancelled")});
    }
};

// Needs no widgets, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestArchiveReader)
#include "tst_archivereader.moc"
