// Taking the code files out of a ZIP that the user imports.

#include "fuzz/support/FuzzTarget.h"

#include "library/import/ArchiveReader.h"
#include "library/import/PromoCSVParser.h"

void kippet::fuzz::testOneInput(const QByteArray &input)
{
    using namespace kippet::KippetArchiveReader;
    QList<KippetImportFile> files;
    try {
        // An archive may be refused in three ways. Of the parser's errors only the size limit is
        // accepted here; any other code fails the check.
        files = codeFiles(input);
    } catch (const ImportError &) {
        return;
    } catch (const PromoCSVError &error) {
        check(error.code() == PromoCSVError::tooLarge, "an archive was refused as not text");
        return;
    } catch (const PlatformError &) {
        return;
    }
    // An archive without a usable file has to throw, since an empty list counts as a failure.
    check(!files.isEmpty() && files.size() <= maximumFiles, "an archive gave no files or too many");
    // The limit covers the files together: two files of 60% of it each fail, though either alone
    // would pass.
    qint64 total = 0;
    for (const KippetImportFile &file : files) {
        check(isCodeFileName(file.filename), "an archive gave a file that is not a code file");
        check(!file.sourceURL, "a file out of an archive has a place on disk");
        total += file.data.size();
    }
    check(total <= PromoCSVParser::maximumBytes, "an archive gave more than its byte limit");
}
