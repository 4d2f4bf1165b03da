#include "library/import/PromoCSVParser.h"

#include "library/import/LargeBlock.h"
#include "library/import/TextRules.h"
#include "platform/Endpoints.h"
#include "platform/Uuid.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kippet {

using namespace textrules;

const char *PromoCSVError::what() const noexcept
{
    return m_code == tooLarge ? "code file too large" : "code file not readable text";
}

bool isUUIDString(QStringView text) { return uuid::isUuidText(text); }

bool containsNonDigit(QStringView text) { return !text.isEmpty() && !isAsciiDigits(text); }

bool isValidOfferIdentifier(QStringView text)
{
    if (isUUIDString(text))
        return true;
    // Digits only, so one UTF-8 byte per character.
    return !text.isEmpty() && text.size() <= 30 && !containsNonDigit(text);
}

namespace PromoCSVParser {

namespace {

const QString unassignedAppId = QStringLiteral("unassigned");

// Hint fields in the order of CSVClassificationHints.
enum HintField {
    productType, subscriptionDuration, offerType, offerDuration, originalPrice, offerPrice,
    publicName, referenceName, iapName, iapProductId, currencyCode, codeKind, environment,
    expiresOn, customerEligibility, territoryCodes, redemptionLimit, hintFieldCount
};

struct HintColumn {
    const char16_t *key;
    HintField field;
};

constexpr std::array<HintColumn, 29> hintColumnHeaders{{
    {u"iaptype", productType},
    {u"producttype", productType},
    {u"type", productType},
    {u"subscriptionduration", subscriptionDuration},
    {u"offertype", offerType},
    {u"offermode", offerType},
    {u"offerduration", offerDuration},
    {u"originalprice", originalPrice},
    {u"regularprice", originalPrice},
    {u"offerprice", offerPrice},
    {u"discountedprice", offerPrice},
    {u"publicoffername", publicName},
    {u"publicname", publicName},
    {u"referencename", referenceName},
    {u"applereferencename", referenceName},
    {u"iapname", iapName},
    {u"productname", iapName},
    {u"iapproductid", iapProductId},
    {u"productid", iapProductId},
    {u"sku", iapProductId},
    {u"currencycode", currencyCode},
    {u"currency", currencyCode},
    {u"codekind", codeKind},
    {u"environment", environment},
    {u"expireson", expiresOn},
    {u"expirationdate", expiresOn},
    {u"customereligibility", customerEligibility},
    {u"territorycodes", territoryCodes},
    {u"redemptionlimit", redemptionLimit},
}};

std::optional<QString> CSVClassificationHints::*const hintMembers[hintFieldCount] = {
    &CSVClassificationHints::productType, &CSVClassificationHints::subscriptionDuration,
    &CSVClassificationHints::offerType, &CSVClassificationHints::offerDuration,
    &CSVClassificationHints::originalPrice, &CSVClassificationHints::offerPrice,
    &CSVClassificationHints::publicName, &CSVClassificationHints::referenceName,
    &CSVClassificationHints::iapName, &CSVClassificationHints::iapProductId,
    &CSVClassificationHints::currencyCode, &CSVClassificationHints::codeKind,
    &CSVClassificationHints::environment, &CSVClassificationHints::expiresOn,
    &CSVClassificationHints::customerEligibility, &CSVClassificationHints::territoryCodes,
    &CSVClassificationHints::redemptionLimit,
};

bool keyIsOneOf(const QString &key, std::initializer_list<QStringView> words)
{
    for (const QStringView word : words) {
        if (key == word)
            return true;
    }
    return false;
}

// The columns of a recognised header row.
struct ColumnMap {
    qsizetype codeIndex = 0;
    std::optional<qsizetype> urlIndex;
    std::optional<qsizetype> nameIndex;
    std::optional<qsizetype> offerIDIndex;
    std::optional<qsizetype> appIDIndex;
    std::array<std::optional<qsizetype>, hintFieldCount> hintIndices;
};

// The fields of one record: views into the record, or into storage for
// fields whose quotes had to be removed.
struct FieldList {
    QVarLengthArray<QStringView, 16> fields;
    std::vector<QString> storage;

    void clear()
    {
        fields.clear();
        storage.clear();
    }
    qsizetype size() const { return fields.size(); }
    QStringView operator[](qsizetype i) const { return fields[i]; }
};

// Line breaks, quotes and commas; everything else is an ordinary character
// to the record splitting.
inline bool mattersToRecords(char16_t c)
{
    return c == u'"' || c == u',' || isLineBreak(c);
}

// Calls visit for every record of the text. Line breaks outside quotes end
// a record (CR LF is one line break); a quote opens a quoted section only at
// the start of a field. Records keep their quotes; splitFields removes them.
// Text that is not the end of the input may stop inside a record: that
// record is not visited, and the returned index is where it starts (the
// text's size when every record was complete).
template <typename Visit>
qsizetype splitRecords(QStringView text, bool endOfInput, Visit &&visit)
{
    const char16_t *chars = text.utf16();
    const qsizetype n = text.size();
    qsizetype start = 0;
    bool inQuotes = false;
    bool atFieldStart = true;
    for (qsizetype i = 0; i < n; ++i) {
        if (!inQuotes && !mattersToRecords(chars[i])) {
            // A run of ordinary characters: only the last one matters.
            while (i + 1 < n && !mattersToRecords(chars[i + 1]))
                ++i;
            atFieldStart = false;
            continue;
        }
        const char16_t c = chars[i];
        if (inQuotes) {
            if (c == u'"' && standsAlone(text, i)) {
                if (i + 1 < n && chars[i + 1] == u'"' && standsAlone(text, i + 1))
                    ++i; // an escaped quote; still inside
                else
                    inQuotes = false;
                atFieldStart = false;
            }
            continue;
        }
        if (isLineBreak(c)) {
            if (c == u'\r' && i + 1 == n && !endOfInput)
                return start; // perhaps the CR of a CR LF
            visit(text.sliced(start, i - start));
            if (c == u'\r' && i + 1 < n && chars[i + 1] == u'\n')
                ++i;
            start = i + 1;
            atFieldStart = true;
        } else if (c == u'"' && atFieldStart && standsAlone(text, i)) {
            inQuotes = true;
        } else {
            atFieldStart = c == u',' && standsAlone(text, i);
        }
    }
    if (!endOfInput)
        return start;
    if (start < n)
        visit(text.sliced(start));
    return n;
}

// Splits one trimmed record at the commas outside quotes. Quotes that open a
// field are dropped, "" inside quotes is one quote, and every field is
// trimmed of spaces and tabs. There is always at least one field.
void splitFields(QStringView record, FieldList &out)
{
    out.clear();
    const char16_t *chars = record.utf16();
    const qsizetype n = record.size();
    qsizetype start = 0;
    bool owned = false;      // the field is built in buffer rather than viewed in record
    qsizetype runStart = 0;  // owned: start of the characters not yet copied to buffer
    bool inQuotes = false;
    QString buffer;

    const auto finishField = [&](qsizetype end) {
        if (owned) {
            buffer.append(record.sliced(runStart, end - runStart));
            out.storage.push_back(std::move(buffer));
            buffer = QString();
            out.fields.append(trimBlanks(out.storage.back()));
        } else {
            out.fields.append(trimBlanks(record.sliced(start, end - start)));
        }
        owned = false;
    };

    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = chars[i];
        if (inQuotes) {
            if (c == u'"' && standsAlone(record, i)) {
                buffer.append(record.sliced(runStart, i - runStart));
                if (i + 1 < n && chars[i + 1] == u'"' && standsAlone(record, i + 1)) {
                    buffer.append(u'"');
                    ++i;
                } else {
                    inQuotes = false;
                }
                runStart = i + 1;
            }
            continue;
        }
        if (c == u'"' && standsAlone(record, i)) {
            const bool fieldIsEmpty = owned ? buffer.isEmpty() && runStart == i : i == start;
            if (fieldIsEmpty) {
                owned = true;
                inQuotes = true;
                runStart = i + 1;
            }
        } else if (c == u',' && standsAlone(record, i)) {
            finishField(i);
            start = i + 1;
        }
    }
    finishField(n);
}

// The header test: a row with a code column and no web link (when it has
// more than one field) is a header.
std::optional<ColumnMap> columnMap(const FieldList &fields)
{
    QList<QString> keys;
    keys.reserve(fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i)
        keys.append(headerKey(fields[i]));

    ColumnMap map;
    bool hasCode = false;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keyIsOneOf(keys[i], {u"code", u"offercode", u"promocode"})) {
            map.codeIndex = i;
            hasCode = true;
            break;
        }
    }
    if (!hasCode)
        return std::nullopt;

    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString &key = keys[i];
        if (!map.urlIndex && !hasWebLinkPrefix(fields[i])
            && (keyContains(key, u"url") || keyContains(key, u"link") || keyContains(key, u"redeem")))
            map.urlIndex = i;
        if (!map.nameIndex
            && keyIsOneOf(key, {u"name", u"title", u"product", u"productname", u"iap", u"iapname", u"offer",
                                u"offername", u"reference", u"item", u"itemname", u"subscription", u"sku",
                                u"displayname"}))
            map.nameIndex = i;
        if (!map.offerIDIndex && keyIsOneOf(key, {u"offerid", u"offercodeid", u"campaignid"}))
            map.offerIDIndex = i;
        if (keyIsOneOf(key, {u"appid", u"appappleid", u"appstoreid", u"adamid"}))
            map.appIDIndex = i;
        for (const HintColumn &column : hintColumnHeaders) {
            if (key == QStringView(column.key))
                map.hintIndices[column.field] = i;
        }
    }

    if (fields.size() > 1) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (hasWebLinkPrefix(fields[i]))
                return std::nullopt;
        }
    }
    return map;
}

// The value of a column that exists within the row, trimmed.
std::optional<QStringView> columnValue(const FieldList &fields, std::optional<qsizetype> index)
{
    if (!index || *index >= fields.size())
        return std::nullopt;
    return trimWhiteSpace(fields[*index]);
}

std::optional<QStringView> redemptionLink(const FieldList &fields, const std::optional<ColumnMap> &map)
{
    if (map) {
        if (const auto value = columnValue(fields, map->urlIndex); value && hasWebLinkPrefix(*value))
            return value;
    }
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QStringView value = trimWhiteSpace(fields[i]);
        if (hasWebLinkPrefix(value))
            return value;
    }
    return std::nullopt;
}

// Visits the query items of a URL query in order: name and value as written
// (the value is absent without "="). Stops when visit returns false.
template <typename Visit>
void forEachQueryItem(QStringView query, Visit &&visit)
{
    qsizetype start = 0;
    while (start <= query.size()) {
        qsizetype end = findChar(query, u'&', start);
        if (end < 0)
            end = query.size();
        const QStringView item = query.sliced(start, end - start);
        const qsizetype equals = findChar(item, u'=');
        const QStringView name = equals < 0 ? item : item.first(equals);
        const std::optional<QStringView> value =
            equals < 0 ? std::nullopt : std::optional<QStringView>(item.sliced(equals + 1));
        if (!visit(name, value))
            return;
        start = end + 1;
    }
}

// Visits the non-empty pieces of a URL path. Stops when visit returns false.
template <typename Visit>
void forEachPathPiece(QStringView path, Visit &&visit)
{
    qsizetype start = 0;
    while (start < path.size()) {
        qsizetype end = findChar(path, u'/', start);
        if (end < 0)
            end = path.size();
        if (end > start && !visit(path.sliced(start, end - start)))
            return;
        start = end + 1;
    }
}

std::optional<QString> codeFromLink(QStringView link, const QStringList &hosts)
{
    const auto parts = readLink(link, true);
    if (!parts || !isOnAcceptedHost(*parts, hosts))
        return std::nullopt;
    std::optional<QString> lastPiece;
    forEachPathPiece(parts->path, [&](QStringView piece) {
        lastPiece = percentDecoded(piece, true);
        return true;
    });
    if (lastPiece != QStringLiteral("redeem") || !parts->hasQuery)
        return std::nullopt;
    std::optional<QString> code;
    forEachQueryItem(parts->query, [&](QStringView name, std::optional<QStringView> value) {
        if (percentDecoded(name, true) != QStringLiteral("code"))
            return true;
        if (value)
            code = percentDecoded(*value, true);
        return false;
    });
    if (!code || code->isEmpty())
        return std::nullopt;
    return code;
}

// A URL part, percent-decoded only when it holds an escape: a view of the
// part itself, or of storage.
QStringView decodedPart(QStringView part, QString &storage)
{
    if (!hasChar(part, u'%'))
        return part;
    storage = *percentDecoded(part, false);
    return storage;
}

// The app id of a link: a view of the link, or of storage. When the id
// comes from a query item that another item follows, *settledAt (if given)
// becomes where that next item starts: any link that begins with the same
// text up to there carries the same id, since scheme, host, path and the
// items up to the id are all in that text and nothing after it is read.
std::optional<QStringView> appIdFromLink(QStringView link, const QStringList &hosts, QString &storage,
                                         qsizetype *settledAt = nullptr)
{
    const auto parts = readLink(link, false);
    if (!parts || !isOnAcceptedHost(*parts, hosts))
        return std::nullopt;
    std::optional<QStringView> appId;
    if (parts->hasQuery) {
        forEachQueryItem(parts->query, [&](QStringView name, std::optional<QStringView> value) {
            QString decodedName;
            if (!equalsIgnoringAsciiCase(decodedPart(name, decodedName), u"id"))
                return true;
            if (value) {
                const QStringView decoded = decodedPart(*value, storage);
                if (isAsciiDigits(decoded))
                    appId = decoded;
                const qsizetype end = value->data() + value->size() - link.data();
                if (appId && settledAt && end < link.size() && link[end] == u'&')
                    *settledAt = end + 1;
            }
            return false;
        });
    }
    if (appId)
        return appId;
    forEachPathPiece(parts->path, [&](QStringView piece) {
        const QStringView decoded = decodedPart(piece, storage);
        if (decoded.startsWith(u"id") && isAsciiDigits(decoded.sliced(2))) {
            appId = decoded.sliced(2);
            return false;
        }
        return true;
    });
    return appId;
}

// The last path component of a file name, without its extension.
QStringView baseName(QStringView filename)
{
    QStringView name = filename;
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf(QChar(u'/'));
    if (slash >= 0 && name.size() > 1)
        name = name.sliced(slash + 1);
    const qsizetype dot = name.lastIndexOf(QChar(u'.'));
    if (dot > 0 && dot < name.size() - 1)
        name = name.first(dot);
    return name;
}

// Collects the values of one column: the single distinct value, or none when
// the values differ.
struct DistinctValue {
    std::optional<QString> value;
    bool several = false;

    void add(QStringView text)
    {
        if (several)
            return;
        if (!value)
            value = text.toString();
        else if (*value != text)
            several = true;
    }
    std::optional<QString> single() const { return several ? std::nullopt : value; }
};

// The accepted (app id, code) pairs: an open-addressing table of the
// result's rows. A slot holds a row's position and, in the bits the position
// leaves free, the top bits of the row's hash, which settle most probes
// without a look at the row; a row is compared through the result itself, so
// the table holds no text. For an export's 46,000 rows it is 256 KiB, and it
// starts out in the result's own block, whose pages a first parse faults in
// anyway; should it grow, it moves to storage of its own.
class AcceptedCodes {
public:
    explicit AcceptedCodes(ParsedOfferCodes &rows) : m_rows(rows) {}

    // Reserves the result's rows and text with the table for them: at most
    // three slots in four are used.
    void reserve(qsizetype expectedRows, qsizetype textChars)
    {
        const qsizetype capacity = std::max<qsizetype>(64, qNextPowerOfTwo(quint64(expectedRows + expectedRows / 3)));
        m_rows.reserveWithTable(expectedRows, textChars, capacity);
        m_capacity = capacity;
        m_rowMask = rowMaskFor(capacity);
        m_inResult = true;
    }

    // Returns false when the pair was accepted before; otherwise it is
    // recorded as the row that the result appends next.
    bool insert(const QString &appId, QStringView code)
    {
        if (4 * (m_used + 1) > 3 * m_capacity)
            allocate(2 * m_capacity);
        const quint32 hash = hashOf(appId, code);
        const quint32 tag = tagOf(hash);
        quint32 *const slots = this->slots();
        for (qsizetype i = hash & (m_capacity - 1);; i = (i + 1) & (m_capacity - 1)) {
            quint32 &slot = slots[i];
            if (slot == 0) {
                slot = tag | quint32(m_rows.size() + 1);
                ++m_used;
                return true;
            }
            if ((slot & ~m_rowMask) == tag) {
                const qsizetype row = qsizetype(slot & m_rowMask) - 1;
                if (m_rows.codeView(row) == code && m_rows.adamId(row) == appId)
                    return false;
            }
        }
    }

private:
    quint32 hashOf(const QString &appId, QStringView code) const { return quint32(qHashMulti(m_seed, appId, code)); }
    quint32 tagOf(quint32 hash) const { return hash & ~m_rowMask; }
    // Where the slots are now: the result's block moves as it grows.
    quint32 *slots() { return m_inResult ? m_rows.table() : m_slots.data(); }

    // Positions plus one up to the capacity; a slot of 0 is empty.
    static quint32 rowMaskFor(qsizetype capacity)
    {
        const int rowBits = std::bit_width(quint64(capacity));
        if (rowBits > 32)
            qBadAlloc();
        return rowBits == 32 ? ~quint32(0) : (quint32(1) << rowBits) - 1;
    }

    void allocate(qsizetype capacity)
    {
        const quint32 rowMask = rowMaskFor(capacity);
        QArrayDataPointer<quint32> slots = largeblock::allocate<quint32>(capacity);
        std::fill_n(slots.data(), capacity, quint32(0));
        const quint32 *const old = this->slots();
        for (qsizetype i = 0; i < m_capacity; ++i) {
            const quint32 slot = old[i];
            if (slot == 0)
                continue;
            const quint32 row = slot & m_rowMask;
            const quint32 hash = hashOf(m_rows.adamId(row - 1), m_rows.codeView(row - 1));
            qsizetype at = hash & (capacity - 1);
            while (slots.data()[at] != 0)
                at = (at + 1) & (capacity - 1);
            slots.data()[at] = (hash & ~rowMask) | row;
        }
        m_slots = std::move(slots);
        m_capacity = capacity;
        m_rowMask = rowMask;
        m_inResult = false;
    }

    ParsedOfferCodes &m_rows;
    size_t m_seed = QHashSeed::globalSeed();
    QArrayDataPointer<quint32> m_slots;
    qsizetype m_capacity = 0;
    qsizetype m_used = 0;
    quint32 m_rowMask = 0;
    bool m_inResult = false;
};

// Windows-1252, the encoding of exports saved by spreadsheet programs on
// Windows. It agrees with ISO Latin 1 except for 0x80-0x9F, which it gives
// typographic characters ("…" for 0x85, curly quotes, the euro sign) in place
// of control characters; 0x85 as Latin 1 would even be a line break. The five
// bytes it leaves undefined keep their Latin 1 code points.
qsizetype fromWindows1252(QByteArrayView data, char16_t *out)
{
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out[i] = byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : char16_t(byte);
    }
    return data.size();
}

} // namespace

namespace {

// Reads the records of one file, in order, into a parse result.
class RecordReader {
public:
    // expectedRows: an upper bound of the file's rows, so that the result
    // and the duplicate check are sized once.
    // textSize: an upper bound of the characters of the file's text.
    RecordReader(qsizetype expectedRows, qsizetype textSize)
        : m_hosts(endpoints::acceptedRedemptionLinkHosts()), m_accepted(m_result.codes)
    {
        // The rows' text holds at most the text of their records and a NUL
        // in place of each line break.
        m_accepted.reserve(expectedRows, textSize + 64);
    }

    // Reads the complete records of the text; returns where the unfinished
    // one starts when the text is not the end of the input.
    qsizetype read(QStringView text, bool endOfInput)
    {
        return splitRecords(text, endOfInput, [this](QStringView record) { readRecord(record); });
    }

    CSVParseResult finish(const QString &filename)
    {
        if (!m_offerIDs.several) {
            const std::optional<QString> fromName = offerID(filename);
            m_result.offerID = fromName ? fromName : m_offerIDs.value;
        }
        if (!m_names.value) {
            m_result.offerName = offerName(filename);
        } else if (!m_names.several) {
            m_result.offerName = m_names.value;
            m_result.offerNameIsExplicit = true;
        }
        for (int field = 0; field < hintFieldCount; ++field)
            m_result.classificationHints.*hintMembers[field] = m_hints[field].single();
        return std::move(m_result);
    }

private:
    void readRecord(QStringView record)
    {
        const QStringView trimmed = trimWhiteSpace(record);
        if (trimmed.isEmpty()) {
            ++m_result.skippedBlank;
            return;
        }
        splitFields(trimmed, m_fields);

        if (!m_map && m_result.codes.isEmpty()) {
            m_map = columnMap(m_fields);
            if (m_map) {
                ++m_result.skippedHeaders;
                return;
            }
        }

        std::optional<QString> code;
        if (m_fields.size() == 1)
            code = codeFromLink(m_fields[0], m_hosts);
        QStringView cell;
        if (!code) {
            const qsizetype codeIndex = m_map && m_map->codeIndex < m_fields.size() ? m_map->codeIndex : 0;
            cell = trimWhiteSpace(m_fields[codeIndex]);
            if (cell.isEmpty()) {
                ++m_result.skippedBlank;
                return;
            }
        }

        const std::optional<QStringView> link = redemptionLink(m_fields, m_map);
        std::optional<QStringView> appId;
        bool settled = false;
        if (link && !m_settledLinkStart.isEmpty() && link->startsWith(m_settledLinkStart)) {
            // The links of a file differ only after their app id.
            appId = m_settledAppId;
            settled = true;
        } else if (link) {
            qsizetype settledAt = -1;
            appId = appIdFromLink(*link, m_hosts, m_appIdStorage, &settledAt);
            if (appId && settledAt > 0) {
                m_settledAppId = appId->toString();
                m_settledLinkStart = link->first(settledAt).toString();
                appId = m_settledAppId;
                settled = true;
            }
        }
        if (!appId && m_map) {
            if (const auto value = columnValue(m_fields, m_map->appIDIndex); value && isAsciiDigits(*value))
                appId = value;
        }
        // Rows of one file share their app id; share its text too.
        if (!appId)
            m_lastAppId = unassignedAppId;
        else if (settled && m_lastAppId != m_settledAppId)
            m_lastAppId = m_settledAppId;
        else if (!settled && *appId != m_lastAppId)
            m_lastAppId = appId->toString();

        const QStringView codeText = code ? QStringView(*code) : cell;
        if (!m_accepted.insert(m_lastAppId, codeText)) {
            ++m_result.skippedDuplicates;
            return;
        }

        if (m_map) {
            if (const auto name = columnValue(m_fields, m_map->nameIndex);
                name && !name->isEmpty() && !isUUIDString(*name) && !hasWebLinkPrefix(*name))
                m_names.add(*name);
            if (const auto offerID = columnValue(m_fields, m_map->offerIDIndex);
                offerID && isValidOfferIdentifier(*offerID))
                m_offerIDs.add(*offerID);
            for (int field = 0; field < hintFieldCount; ++field) {
                if (const auto value = columnValue(m_fields, m_map->hintIndices[field]); value && !value->isEmpty())
                    m_hints[field].add(*value);
            }
        }
        m_result.codes.append(codeText, link, m_lastAppId);
    }

    const QStringList m_hosts;
    CSVParseResult m_result;
    std::optional<ColumnMap> m_map;
    AcceptedCodes m_accepted;
    DistinctValue m_names;
    DistinctValue m_offerIDs;
    std::array<DistinctValue, hintFieldCount> m_hints;
    FieldList m_fields;
    QString m_lastAppId = unassignedAppId;
    QString m_appIdStorage;
    // The start of the last link whose app id it settles, and that id.
    QString m_settledLinkStart;
    QString m_settledAppId;
};

// An upper bound of the rows of a text: its line breaks plus one. Counting
// is far cheaper than growing the result row by row.
template <typename Char>
qsizetype rowBound(const Char *chars, qsizetype size)
{
    qsizetype lineFeeds = 0;
    qsizetype returns = 0;
    for (qsizetype i = 0; i < size; ++i) {
        lineFeeds += chars[i] == Char('\n');
        returns += chars[i] == Char('\r');
    }
    // Other line breaks (vertical tab, form feed, U+0085, U+2028/9) are
    // rare; the result still grows when they occur.
    return std::max(lineFeeds, returns) + 1;
}

// Bytes decoded per step: the text of a whole file never exists at once, so
// a first parse faults in a few pages for it, not a page per 2,048 bytes.
constexpr qsizetype decodeStep = 16 * 1024;

enum class ByteEncoding { utf8, windows1252 };

// Parses 8-bit text step by step: each step decodes the bytes up to a line
// feed (which both encodings keep as a byte of its own) into one reused
// buffer, after the unfinished record of the step before. Returns none when
// the bytes are not UTF-8.
std::optional<CSVParseResult> parseBytes(QByteArrayView data, ByteEncoding encoding, const QString &filename)
{
    // Neither encoding makes more UTF-16 units than bytes.
    RecordReader reader(rowBound(data.data(), data.size()), data.size());
    QString buffer;
    qsizetype carried = 0; // characters of the unfinished record at the buffer's start
    qsizetype position = 0;
    while (position < data.size()) {
        qsizetype end = std::min(data.size(), position + decodeStep);
        if (end < data.size()) {
            const void *lineFeed = std::memchr(data.data() + end - 1, '\n', size_t(data.size() - end + 1));
            end = lineFeed ? static_cast<const char *>(lineFeed) - data.data() + 1 : data.size();
        }
        const QByteArrayView bytes = data.sliced(position, end - position);
        qsizetype decoded = 0;
        if (encoding == ByteEncoding::utf8) {
            // Every step starts after a line feed, so no sequence spans two
            // steps: each is decoded on its own, and one cut short at the end
            // is an error. Only the first skips a byte-order mark.
            QStringDecoder::Flags flags = QStringDecoder::Flag::Stateless;
            if (position > 0)
                flags |= QStringDecoder::Flag::ConvertInitialBom;
            QStringDecoder decoder(QStringDecoder::Utf8, flags);
            buffer.resize(carried + decoder.requiredSpace(bytes.size()));
            QChar *out = buffer.data() + carried;
            decoded = decoder.appendToBuffer(out, bytes) - out;
            if (decoder.hasError())
                return std::nullopt;
        } else {
            buffer.resize(carried + bytes.size());
            decoded = fromWindows1252(bytes, reinterpret_cast<char16_t *>(buffer.data()) + carried);
        }
        buffer.resize(carried + decoded);
        const QStringView fresh = QStringView(buffer).sliced(carried);
        if (fresh.contains(QChar(u'\0')))
            throw PromoCSVError(PromoCSVError::notText);
        position = end;
        const bool endOfInput = position == data.size();
        const qsizetype consumed = reader.read(buffer, endOfInput);
        carried = buffer.size() - consumed;
        if (carried > 0 && consumed > 0)
            std::copy(buffer.constData() + consumed, buffer.constData() + buffer.size(), buffer.data());
    }
    if (data.isEmpty())
        reader.read(QStringView(), true);
    return reader.finish(filename);
}

} // namespace

CSVParseResult parse(const QByteArray &data, const QString &filename)
{
    if (data.size() > maximumBytes)
        throw PromoCSVError(PromoCSVError::tooLarge);

    const bool littleEndianMark = data.startsWith("\xFF\xFE");
    if (littleEndianMark || data.startsWith("\xFE\xFF")) {
        const QByteArrayView body = QByteArrayView(data).sliced(2);
        if (body.size() % 2 != 0)
            throw PromoCSVError(PromoCSVError::notText);
        QStringDecoder decoder(littleEndianMark ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(body);
        // The decoder passes unpaired surrogates through; they are not text.
        if (decoder.hasError() || !QStringView(text).isValidUtf16())
            throw PromoCSVError(PromoCSVError::notText);
        if (text.indexOf(QChar(u'\0')) >= 0)
            throw PromoCSVError(PromoCSVError::notText);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return parse(text, filename);
    }
    if (auto result = parseBytes(data, ByteEncoding::utf8, filename))
        return std::move(*result);
    return *parseBytes(data, ByteEncoding::windows1252, filename);
}

CSVParseResult parse(const QString &text, const QString &filename)
{
    RecordReader reader(rowBound(text.utf16(), text.size()), text.size());
    reader.read(text, true);
    return reader.finish(filename);
}

std::optional<QString> offerID(const QString &filename)
{
    static const QStringView prefix = u"OfferCodeOneTimeUseCodes_";
    const QStringView base = baseName(filename);
    if (!base.startsWith(prefix))
        return std::nullopt;
    const QStringView rest = base.sliced(prefix.size());
    const qsizetype space = findChar(rest, u' ');
    const QStringView candidate = space < 0 ? rest : rest.first(space);
    if (!isValidOfferIdentifier(candidate))
        return std::nullopt;
    if (space >= 0) {
        // " 2" or " (2)": the copy number a download adds to a repeated name.
        QStringView copy = rest.sliced(space + 1);
        if (copy.startsWith(u'(') && copy.endsWith(u')') && copy.size() >= 2)
            copy = copy.sliced(1, copy.size() - 2);
        if (!isAsciiDigits(copy))
            return std::nullopt;
    }
    return candidate.toString();
}

std::optional<QString> offerName(const QString &filename)
{
    if (offerID(filename))
        return std::nullopt;
    const QStringView name = trimWhiteSpace(baseName(filename));
    if (name.isEmpty())
        return std::nullopt;
    return name.toString();
}

QString offerKey(const std::optional<QString> &offerID, const QString &filename)
{
    if (offerID && !offerID->isEmpty())
        return *offerID;
    const QStringView name = trimWhiteSpace(baseName(filename));
    return name.isEmpty() ? QStringLiteral("offer") : name.toString();
}

std::optional<QString> codeFromRedemptionLink(QStringView link)
{
    return codeFromLink(link, endpoints::acceptedRedemptionLinkHosts());
}

std::optional<QString> appId(QStringView link)
{
    QString storage;
    const auto id = appIdFromLink(link, endpoints::acceptedRedemptionLinkHosts(), storage);
    return id ? std::optional<QString>(id->toString()) : std::nullopt;
}

std::optional<QString> uploadTooLargeMessage(QStringView codesText, qint64 requestBodyBytes)
{
    qint64 utf8Bytes = 0;
    for (qsizetype i = 0; i < codesText.size(); ++i) {
        const char16_t c = codesText[i].unicode();
        if (c < 0x80) {
            utf8Bytes += 1;
        } else if (c < 0x800) {
            utf8Bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < codesText.size()
                   && QChar::isLowSurrogate(codesText[i + 1].unicode())) {
            utf8Bytes += 4;
            ++i;
        } else {
            utf8Bytes += 3;
        }
    }
    if (utf8Bytes <= maximumBytes && requestBodyBytes <= maximumUploadBodyBytes)
        return std::nullopt;
    return QStringLiteral("This CSV is too large to import into Wharfen. Split it into smaller CSV files (up to 4 MB "
                          "each), then import them separately. No codes were imported in this attempt.");
}

} // namespace PromoCSVParser

} // namespace kippet
