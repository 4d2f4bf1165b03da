// A code file the user imports, read from disk, parsed, and its hints turned
// into the classification form. The input's first line is the file's name,
// the rest its content (an input without a line break is the content of
// "codes.csv").

#include "fuzz/support/FuzzTarget.h"

#include "library/import/ImportFileReader.h"
#include "library/import/PromoCSVParser.h"
#include "library/importing/ImportDraft.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

// Each stage feeds the next, and a refusal by the reader or the parser ends the run early. Only
// content that both accept reaches the checks on codes and the classification.
void kippet::fuzz::testOneInput(const QByteArray &input)
{
    // One folder and one path serve every run of the process, so the file is overwritten each
    // time.
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("input"));

    const qsizetype lineEnd = input.indexOf('\n');
    // The input "a.csv\nX" gives the name "a.csv" and the content "X". An input that starts with a
    // line break gives an empty name.
    const QString filename = lineEnd < 0 ? QStringLiteral("codes.csv") : QString::fromUtf8(input.left(lineEnd));
    const QByteArray content = lineEnd < 0 ? input : input.mid(lineEnd + 1);

    QFile file(path);
    // Truncating drops what a longer earlier input left behind, which would otherwise trail this
    // content and fail the byte comparison below.
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size(),
          "the input could not be written");
    // Closing flushes QFile's buffer; the reader gets only the path and could otherwise find a
    // shorter file.
    file.close();

    KippetImportFile importFile;
    importFile.filename = filename;
    importFile.sourceURL = QUrl::fromLocalFile(path);
    try {
        importFile.data = KippetImportFileReader().read(*importFile.sourceURL, PromoCSVParser::maximumBytes);
    } catch (const PromoCSVError &error) {
        check(error.code() == PromoCSVError::tooLarge && content.size() > PromoCSVParser::maximumBytes,
              "a file within the limit was refused");
        return;
    }
    check(importFile.data == content, "the reader gave other bytes than the file holds");

    CSVParseResult parsed;
    try {
        parsed = PromoCSVParser::parse(importFile.data, filename);
    } catch (const PromoCSVError &) {
        return;
    }
    // The key is the pair, so the same code under two app ids is no duplicate.
    QSet<QPair<QString, QString>> seen;
    for (const ParsedOfferCode &code : parsed.codes) {
        check(!code.code.isEmpty() && !code.adamId.isEmpty(), "a parsed code or its app id is empty");
        check(!seen.contains({code.adamId, code.code}), "a code was accepted twice");
        seen.insert({code.adamId, code.code});
        if (code.redeemURL) {
            PromoCSVParser::codeFromRedemptionLink(*code.redeemURL);
            PromoCSVParser::appId(*code.redeemURL);
        }
    }
    check(!PromoCSVParser::offerKey(parsed.offerID, filename).isEmpty(), "an offer key is empty");

    const OfferClassifyFields fields = ImportDraft::suggestedFields(importFile, parsed);
    ImportClassification::fromFields(fields);
}
