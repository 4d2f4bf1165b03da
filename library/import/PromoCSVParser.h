#pragma once

// Parser of App Store Connect code exports (CSV or plain text, one code per
// line, with or without a header row), promo-code downloads, pasted
// redemption links and the frozen publication text of an offer.
//
// Everything here is a pure function of its inputs and may run on any thread.

#include "library/import/ParsedOfferCodes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <exception>
#include <optional>

namespace kippet {

// Values of the classification-hint columns: the trimmed value when every
// accepted row agrees, none otherwise. Not interpreted here.
struct CSVClassificationHints {
    std::optional<QString> productType;
    std::optional<QString> subscriptionDuration;
    std::optional<QString> offerType;
    std::optional<QString> offerDuration;
    std::optional<QString> originalPrice;
    std::optional<QString> offerPrice;
    std::optional<QString> publicName;
    std::optional<QString> referenceName;
    std::optional<QString> iapName;
    std::optional<QString> iapProductId;
    std::optional<QString> currencyCode;
    std::optional<QString> codeKind;
    std::optional<QString> environment;
    std::optional<QString> expiresOn;
    std::optional<QString> customerEligibility;
    std::optional<QString> territoryCodes;
    std::optional<QString> redemptionLimit;

    bool operator==(const CSVClassificationHints &) const = default;
};

struct CSVParseResult {
    // Accepted codes in file order, without duplicates.
    ParsedOfferCodes codes;
    std::optional<QString> offerID;
    std::optional<QString> offerName;
    // Empty rows plus rows whose code cell was empty.
    int skippedBlank = 0;
    // Rows whose app id and code were accepted from an earlier row.
    int skippedDuplicates = 0;
    // Header rows recognised: 0 or 1.
    int skippedHeaders = 0;
    CSVClassificationHints classificationHints;
    // True exactly when the offer name came from a name column.
    bool offerNameIsExplicit = false;

    bool operator==(const CSVParseResult &) const = default;
};

// Why a file's bytes were refused. Carries no text for the user: callers
// word it with the file name.
class PromoCSVError : public std::exception {
public:
    enum Code { tooLarge, notText };

    explicit PromoCSVError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    const char *what() const noexcept override;

    bool operator==(const PromoCSVError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
};

inline size_t qHash(const PromoCSVError &error, size_t seed = 0) noexcept
{
    return seed ^ (size_t(error.code()) + 0x9e3779b9u);
}

// An offer or batch identifier: a UUID text, or 1 to 30 ASCII digits.
bool isValidOfferIdentifier(QStringView text);
// 32 hexadecimal digits (either case) in the hyphenated 8-4-4-4-12 form.
bool isUUIDString(QStringView text);
// True when any character lies outside the ASCII digits; false for "".
bool containsNonDigit(QStringView text);

namespace PromoCSVParser {

// Every byte limit of the import road: a file, a parsed text, the content of
// one ZIP archive, the codes text of one upload.
inline constexpr qint64 maximumBytes = 4'194'304;
// Room for the rest of an upload's request body.
inline constexpr qint64 maximumUploadBodyBytes = maximumBytes + 100'000;

// Decodes the bytes (UTF-16 with a byte-order mark, else UTF-8, else
// Windows-1252) and parses the text. Throws PromoCSVError: tooLarge above
// maximumBytes, notText for undecodable UTF-16 or text with a NUL character.
CSVParseResult parse(const QByteArray &data, const QString &filename);

// Parses decoded text; never fails.
CSVParseResult parse(const QString &text, const QString &filename);

// The offer id that an App Store Connect export name carries
// ("OfferCodeOneTimeUseCodes_<id>", optionally " 2" or " (2)"), or none.
std::optional<QString> offerID(const QString &filename);

// The offer name derived from a file name: none when the name carries an
// offer id, else the base name without extension, trimmed; none when empty.
std::optional<QString> offerName(const QString &filename);

// The offer key used for library identities; never empty.
QString offerKey(const std::optional<QString> &offerID, const QString &filename);

// The code of a redemption link on an accepted host ("https://<host>/redeem
// ?code=..."), or none.
std::optional<QString> codeFromRedemptionLink(QStringView link);

// The App Store app id that a link on an accepted host carries (query item
// "id" or a path piece "id<digits>"), or none.
std::optional<QString> appId(QStringView link);

// The message shown when an upload is too large, or none when the codes text
// (its UTF-8 form) and the request body are within their limits.
std::optional<QString> uploadTooLargeMessage(QStringView codesText, qint64 requestBodyBytes);

} // namespace PromoCSVParser

} // namespace kippet
