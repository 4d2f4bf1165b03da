#pragma once

// Commits one reviewed code file into the library: finds or creates the app
// and offer rows, leaves codes the library already holds alone, inserts the
// new ones and saves. The only creator of library rows.

#include "library/import/PromoCSVParser.h"
#include "library/importing/OfferClassifyFields.h"
#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace kippet {

namespace store {
class ModelContext;
}

struct ImportSummary {
    int added = 0;
    int skippedExisting = 0;
    int skippedInvalid = 0;
    QStringList appAdamIds;
    QStringList offerIdentities;
    std::optional<QString> offerID;
    QString filename;
    int previouslyPublished = 0;

    // The notice shown after the import, given the names of its apps.
    QString message(const QStringList &appNames) const;

    bool operator==(const ImportSummary &) const = default;
};

class PromoImportError : public std::exception {
public:
    enum Code { publicationPending };

    explicit PromoImportError(Code code = publicationPending) : m_code(code) {}
    Code code() const { return m_code; }
    QString description() const;
    const char *what() const noexcept override;

    bool operator==(const PromoImportError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
};

inline size_t qHash(const PromoImportError &error, size_t seed = 0) noexcept
{
    return seed ^ (size_t(error.code()) + 0x9e3779b9u);
}

// Commits the reviewed codes of one file. With an import intent, every
// identity is scoped by the account scope (or "local") and the intent;
// otherwise by the account scope alone; with neither, codes stored without
// an offer are first linked to offers keyed by their file names.
//
// Throws PromoImportError (a pending publication of the offer), or the
// store's PlatformError when a fetch or the save fails. On any failure the
// changes of this commit are undone in the context; other unsaved changes
// of the context stay as they were.
ImportSummary importReviewedCodes(const CSVParseResult &parsed, const QString &filename, store::ModelContext *context,
                                  const std::optional<ImportClassification> &classification = std::nullopt,
                                  const std::optional<QString> &accountScope = std::nullopt,
                                  const std::optional<QString> &importIntent = std::nullopt,
                                  const Clock &clock = *Clock::system());

} // namespace kippet
