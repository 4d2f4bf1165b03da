#pragma once

// Character rules shared by the code-file parser: white space as the file
// formats mean it, grapheme-aware tests for the few ASCII characters that
// carry structure, and a small reader of URL components for redemption links.

#include "platform/text/AsciiText.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kippet::textrules {

// Spaces and tabs: the tab and every character of the Unicode category Zs.
inline bool isBlank(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || c == u'\t';
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Line breaks: LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
inline bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

inline bool isBlankOrLineBreak(char16_t c) { return isBlank(c) || isLineBreak(c); }

// The index of the first c at or after from, or -1. For the short parts of a
// record, a plain loop beats the library's general search.
inline qsizetype findChar(QStringView text, char16_t c, qsizetype from = 0)
{
    const char16_t *chars = text.utf16();
    for (qsizetype i = from; i < text.size(); ++i) {
        if (chars[i] == c)
            return i;
    }
    return -1;
}

inline bool hasChar(QStringView text, char16_t c) { return findChar(text, c) >= 0; }

// Removes spaces and tabs from both ends.
QStringView trimBlanks(QStringView text);
// Removes white space and line breaks from both ends.
QStringView trimWhiteSpace(QStringView text);

// True when the ASCII character at index i of text is a character of its own
// (an extended grapheme cluster of one code unit): no prepended mark before
// it and no combining mark, joiner or spacing mark after it. A quote followed
// by a combining acute accent, for example, is not a quote.
bool standsAlone(QStringView text, qsizetype i);

// Equality with only the ASCII letters compared without case (the hosts,
// schemes and extensions it serves are ASCII; no other letter lower-cases to
// an ASCII one that matters there).
bool equalsIgnoringAsciiCase(QStringView a, QStringView b);

// True when the text, in lower case, begins with "http://" or "https://".
bool hasWebLinkPrefix(QStringView text);

// The header key of a cell: lower case, every space, underscore and hyphen
// removed.
QString headerKey(QStringView cell);
// True when the key holds the ASCII word as a run of whole characters.
bool keyContains(const QString &key, QStringView word);

// The parts of a URL that redemption links are judged by.
struct LinkParts {
    QStringView scheme;
    QStringView host;
    bool hasAuthority = false;
    bool hasUserInfo = false;
    bool hasPort = false;
    QStringView path;
    QStringView query;
    bool hasQuery = false;
};

// Reads the text as a URL. Strict mode accepts only the characters RFC 3986
// allows in each part (and well-formed percent escapes); lenient mode takes
// any other character as if it were percent-encoded. A port that is not
// digits fails in both modes.
std::optional<LinkParts> readLink(QStringView text, bool strict);

// Percent-decodes a URL part into UTF-8 text. Strict mode fails on a
// malformed escape or bytes that are not UTF-8; lenient mode keeps a
// malformed escape as it is written.
std::optional<QString> percentDecoded(QStringView part, bool strict);

// True when the link is https, on one of the hosts and carries no user
// information and no port.
bool isOnAcceptedHost(const LinkParts &parts, const QStringList &hosts);

} // namespace kippet::textrules
