/*
 * Trims text, builds and searches header keys, and takes links apart, working on UTF-16 code
 * units. Two joining tests underlie the grapheme-aware functions: an ASCII character counts as
 * structure only when no neighbour merges with it into one cluster. For links, readLink splits the
 * text into parts, isOnAcceptedHost judges those parts, and percentDecoded turns an escaped part
 * into text. There is no shared state, but the trimmed views and the views in LinkParts point into
 * the caller's text, which must outlive them.
 */
#include "library/import/TextRules.h"

#include <QByteArray>
#include <QStringDecoder>

#include <unicode/uchar.h>

namespace kippet::textrules {

namespace {

// Characters below U+0300 never join a neighbour into one grapheme cluster
// (apart from CR LF); only the code units at or above it need the Unicode
// property tables.
constexpr char16_t firstJoiningCodeUnit = 0x0300;

// Reads backwards: when i is the low half of a surrogate pair, both halves are combined. An
// unpaired surrogate is returned as its own value. The index must be within the text.
char32_t scalarEndingAt(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isLowSurrogate(c) && i > 0 && QChar::isHighSurrogate(text[i - 1].unicode()))
        return QChar::surrogateToUcs4(text[i - 1].unicode(), c);
    return c;
}

char32_t scalarStartingAt(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    return c;
}

int clusterBreakProperty(char32_t scalar)
{
    return u_getIntPropertyValue(UChar32(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// A prepended mark before position i joins the character at i.
bool joinsFromBefore(QStringView text, qsizetype i)
{
    // Surrogates start at 0xD800, above the threshold, so characters beyond U+FFFF still reach the
    // property lookup. The start of the text has no neighbour and joins nothing.
    if (i <= 0 || text[i - 1].unicode() < firstJoiningCodeUnit)
        return false;
    return clusterBreakProperty(scalarEndingAt(text, i - 1)) == U_GCB_PREPEND;
}

// A combining mark, joiner or spacing mark at position i joins the character
// before it.
bool joinsFromAfter(QStringView text, qsizetype i)
{
    // An index equal to the size is allowed, so callers can pass the position just past a match
    // without a bounds check.
    if (i >= text.size() || text[i].unicode() < firstJoiningCodeUnit)
        return false;
    const int property = clusterBreakProperty(scalarStartingAt(text, i));
    return property == U_GCB_EXTEND || property == U_GCB_ZWJ || property == U_GCB_SPACING_MARK;
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char16_t c) { return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
int hexValue(char16_t c)
{
    if (isAsciiDigit(c))
        return c - u'0';
    // Setting bit 0x20 folds upper case to lower: 'F' is 0x46, becomes 0x66, and 0x66 - 0x61 + 10
    // gives 15. The result is meaningful only after isHexDigit has accepted the character.
    return (c | 0x20) - u'a' + 10;
}

bool isUnreserved(char16_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelimiter(char16_t c)
{
    switch (c) {
    case u'!': case u'$': case u'&': case u'\'': case u'(': case u')':
    case u'*': case u'+': case u',': case u';': case u'=':
        return true;
    default:
        return false;
    }
}

enum class Part { userInfo, host, path, queryOrFragment };

bool allowedIn(Part part, char16_t c)
{
    if (isUnreserved(c) || isSubDelimiter(c))
        return true;
    switch (part) {
    case Part::userInfo:
        return c == u':';
    case Part::host:
        // A colon is refused here because readLink has already cut off the port, and a percent
        // sign is handled by isWellFormed before this test.
        return false;
    case Part::path:
        return c == u':' || c == u'@' || c == u'/';
    case Part::queryOrFragment:
        return c == u':' || c == u'@' || c == u'/' || c == u'?';
    }
    return false;
}

// Strict check of one part: allowed characters and well-formed escapes.
bool isWellFormed(QStringView text, Part part)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // Both digits must lie inside the text, so "%4" at the end fails: with i = 0 and size
            // 2, i + 2 is not below the size.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1].unicode()) || !isHexDigit(text[i + 2].unicode()))
                return false;
            i += 2;
        } else if (!allowedIn(part, c)) {
            return false;
        }
    }
    return true;
}


} // namespace

template <typename IsSpace>
QStringView trimmed(QStringView text, IsSpace isSpace)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made up entirely of spaces moves begin up to end, which stops the second loop at once
    // and yields an empty view.
    while (begin < end && isSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QStringView trimBlanks(QStringView text) { return trimmed(text, isBlank); }

QStringView trimWhiteSpace(QStringView text) { return trimmed(text, isBlankOrLineBreak); }

bool standsAlone(QStringView text, qsizetype i)
{
    return !joinsFromBefore(text, i) && !joinsFromAfter(text, i + 1);
}

bool equalsIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i].unicode()) != lower(b[i].unicode()))
            return false;
    }
    return true;
}

bool hasWebLinkPrefix(QStringView text)
{
    // No character outside ASCII lower-cases to one of these letters.
    const auto lower = [](QChar c) { return char16_t(c.unicode() | 0x20); };
    if (text.size() < 7 || lower(text[0]) != u'h' || lower(text[1]) != u't' || lower(text[2]) != u't'
        || lower(text[3]) != u'p')
        return false;
    qsizetype length = 4;
    if (lower(text[length]) == u's')
        ++length;
    // The length is checked again because the "s" shifts everything by one: "https:/" has 7 units
    // and passes the first check, but needs 5 + 3 = 8 here.
    if (text.size() < length + 3 || text[length] != u':' || text[length + 1] != u'/' || text[length + 2] != u'/')
        return false;
    length += 3;
    // "http://" followed by a combining mark does not begin with "http://".
    return !joinsFromAfter(text, length);
}

QString headerKey(QStringView cell)
{
    // Lower-casing comes first because it can change the length, so the joining tests must use
    // indexes into the lowered text.
    const QString lower = cell.toString().toLower();
    QString key;
    key.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const char16_t c = lower[i].unicode();
        // "Offer_Code-ID" becomes "offercodeid". A separator that carries a combining mark is a
        // different character and stays in the key.
        if ((c == u' ' || c == u'_' || c == u'-') && standsAlone(lower, i))
            continue;
        key.append(lower[i]);
    }
    return key;
}

bool keyContains(const QString &key, QStringView word)
{
    // A hit that joins a neighbour does not end the search. Moving on by one unit rather than by
    // the word's length also finds overlapping occurrences.
    for (qsizetype at = key.indexOf(word); at >= 0; at = key.indexOf(word, at + 1)) {
        if (!joinsFromBefore(key, at) && !joinsFromAfter(key, at + word.size()))
            return true;
    }
    return false;
}

std::optional<LinkParts> readLink(QStringView text, bool strict)
{
    LinkParts parts;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (n == 0 || !isAsciiLetter(text[0].unicode()))
        return std::nullopt;
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.'))
            break;
        ++i;
    }
    // Text without a scheme ends here: "example.com/redeem" stops at the slash, not at a colon.
    if (i >= n || text[i] != u':')
        return std::nullopt;
    parts.scheme = text.first(i);
    ++i;

    if (text.sliced(i).startsWith(u"//")) {
        i += 2;
        qsizetype end = i;
        while (end < n && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
            ++end;
        QStringView authority = text.sliced(i, end - i);
        parts.hasAuthority = true;
        // The last "@" separates user information from the host, so "a@b@host" has the host
        // "host". Strict mode then refuses it, since "@" is not allowed inside user information.
        const qsizetype at = authority.lastIndexOf(QChar(u'@'));
        if (at >= 0) {
            parts.hasUserInfo = true;
            if (strict && !isWellFormed(authority.first(at), Part::userInfo))
                return std::nullopt;
            authority = authority.sliced(at + 1);
        }
        QStringView port;
        bool hasPortSeparator = false;
        // A bracketed host contains colons of its own, so the closing bracket has to be found
        // before looking for a port. The brackets stay part of the host.
        if (authority.startsWith(u'[')) {
            const qsizetype close = findChar(authority, u']');
            if (close < 0)
                return std::nullopt;
            parts.host = authority.first(close + 1);
            const QStringView rest = authority.sliced(close + 1);
            if (!rest.isEmpty()) {
                if (rest[0] != u':')
                    return std::nullopt;
                hasPortSeparator = true;
                port = rest.sliced(1);
            }
        } else {
            // The first colon ends the host, so "host:80:90" leaves "80:90" as the port, which
            // fails the digit test.
            const qsizetype colon = findChar(authority, u':');
            if (colon >= 0) {
                hasPortSeparator = true;
                port = authority.sliced(colon + 1);
                authority = authority.first(colon);
            }
            parts.host = authority;
            if (strict && !isWellFormed(parts.host, Part::host))
                return std::nullopt;
        }
        if (hasPortSeparator) {
            if (!port.isEmpty() && !isAsciiDigits(port))
                return std::nullopt;
            parts.hasPort = !port.isEmpty();
        }
        // The path starts at the delimiter that ended the authority, so it keeps its leading
        // slash.
        i = end;
    }

    qsizetype pathEnd = i;
    while (pathEnd < n && text[pathEnd] != u'?' && text[pathEnd] != u'#')
        ++pathEnd;
    parts.path = text.sliced(i, pathEnd - i);
    if (strict && !isWellFormed(parts.path, Part::path))
        return std::nullopt;
    i = pathEnd;
    if (i < n && text[i] == u'?') {
        ++i;
        qsizetype queryEnd = i;
        while (queryEnd < n && text[queryEnd] != u'#')
            ++queryEnd;
        parts.query = text.sliced(i, queryEnd - i);
        // Tells "x?" with an empty query apart from "x" without one, since the view is empty in
        // both cases.
        parts.hasQuery = true;
        if (strict && !isWellFormed(parts.query, Part::queryOrFragment))
            return std::nullopt;
        i = queryEnd;
    }
    // If text remains here, it starts with "#". The fragment is checked in strict mode but not
    // stored.
    if (i < n && strict && !isWellFormed(text.sliced(i + 1), Part::queryOrFragment))
        return std::nullopt;
    return parts;
}

std::optional<QString> percentDecoded(QStringView part, bool strict)
{
    if (!hasChar(part, u'%'))
        return part.toString();
    // Bytes are collected before decoding because one character may span several escapes: "%C3%A9"
    // gives the bytes C3 A9, which together are "é".
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char16_t c = part[i].unicode();
        if (c == u'%' && i + 2 < part.size() && isHexDigit(part[i + 1].unicode()) && isHexDigit(part[i + 2].unicode())) {
            bytes.append(char(hexValue(part[i + 1].unicode()) * 16 + hexValue(part[i + 2].unicode())));
            i += 2;
        } else if (c == u'%' && strict) {
            return std::nullopt;
        } else {
            const qsizetype length = QChar::isHighSurrogate(c) && i + 1 < part.size() ? 2 : 1;
            bytes.append(part.sliced(i, length).toUtf8());
            i += length - 1;
        }
    }
    // Invalid UTF-8 becomes replacement characters here, so lenient mode returns a value for every
    // input.
    if (!strict)
        return QString::fromUtf8(bytes);
    // Stateless decoding reports a sequence cut off at the end as an error instead of holding it
    // back for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

bool isOnAcceptedHost(const LinkParts &parts, const QStringList &hosts)
{
    if (!equalsIgnoringAsciiCase(parts.scheme, u"https") || !parts.hasAuthority || parts.hasUserInfo
        || parts.hasPort)
        return false;
    // Declared outside the branch because host may become a view of it and is still read in the
    // loop below.
    QString decoded;
    QStringView host = parts.host;
    if (hasChar(host, u'%')) {
        decoded = *percentDecoded(host, false);
        host = decoded;
    }
    if (host.isEmpty())
        return false;
    // The whole host must match, so a subdomain of a listed host is refused unless it is listed
    // too.
    for (const QString &accepted : hosts) {
        if (host == accepted || equalsIgnoringAsciiCase(host, accepted))
            return true;
    }
    return false;
}

} // namespace kippet::textrules
