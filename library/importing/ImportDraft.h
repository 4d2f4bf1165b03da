#pragma once

// One code file under import review, with its classification form filled in
// advance from the file's hints, its offer name and its file name.

#include "library/import/ImportFileReader.h"
#include "library/import/PromoCSVParser.h"
#include "library/importing/OfferClassifyFields.h"
#include "library/offer/AppleVerification.h"

#include <QString>

#include <optional>

namespace kippet {

// The comparison key of a hint: lower case, letters and digits only.
QString hintKey(QStringView text);

struct ImportDraft {
    QString id; // new for every draft (upper-case UUID)
    KippetImportFile file;
    CSVParseResult parsed;
    OfferClassifyFields fields;
    bool verifiedWithApple = false;
    bool lookupUnavailable = false;
    std::optional<WharfenAppleBatchVerification> appleVerification;
    std::optional<QString> appleLookupMessage;

    // A new draft whose form holds the suggestions for the file.
    ImportDraft(const KippetImportFile &file, const CSVParseResult &parsed);

    bool operator==(const ImportDraft &) const = default;

    // The suggested form alone.
    static OfferClassifyFields suggestedFields(const KippetImportFile &file, const CSVParseResult &parsed);
};

} // namespace kippet
