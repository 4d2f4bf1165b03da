/*
 * Walks JSON text with one cursor, m_p, checking the syntax as it goes and turning strings,
 * literals and plain integers into values without a tree. Strings take two steps: scanString finds
 * the end and notes whether escapes or non-ASCII bytes occur, then decodeEscaped does the slower
 * work for those that have them. skipValue checks a value of any shape without building it and
 * returns its span, which the header's templates pass to Qt's parser where a codec is needed.
 * Faults of the text leave as a TextFault thrown by fail.
 */
#include "platform/json/JsonReader.h"

#include <QStringDecoder>
#include <QVarLengthArray>

namespace kippet::json {

namespace jsonreader {

// Qt's parser refuses deeper nesting too.
constexpr qsizetype maxNesting = 1024;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text of a string already checked by scanString (between its quotes),
// escapes resolved; false when its bytes are not UTF-8.
bool decodeEscaped(const char *p, const char *end, QString &out)
{
    out.reserve(end - p);
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\')
            ++p;
        if (p > run) {
            // Cutting at a backslash cannot split a character, since the bytes of a multi-byte
            // UTF-8 sequence are all 0x80 or above. Stateless makes a sequence cut short at the
            // end of the run an error instead of something held back for a next call.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            out += utf8(QByteArrayView(run, p - run));
            if (utf8.hasError())
                return false;
        }
        if (p == end)
            break;
        ++p; // the backslash
        switch (*p++) {
        case '"': out += QLatin1Char('"'); break;
        case '\\': out += QLatin1Char('\\'); break;
        case '/': out += QLatin1Char('/'); break;
        case 'b': out += QLatin1Char('\b'); break;
        case 'f': out += QLatin1Char('\f'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'u': { // four hex digits, checked by scanString
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i)
                unit = char16_t(unit * 16 + hexDigit(*p++));
            out += QChar(unit);
            break;
        }
        default: // any other escaped byte stands for itself, as Qt's parser reads it
            out += QChar(char16_t(static_cast<unsigned char>(p[-1])));
        }
    }
    return true;
}

} // namespace jsonreader

// The offset is where the cursor stands, which can be past the fault: text() and key() fail after
// scanString has taken the closing quote.
void TextReader::fail(const char *what) const
{
    throw TextFault{QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(m_p - m_start)};
}

bool TextReader::scanString()
{
    ++m_p; // the opening quote
    bool special = false;
    for (;;) {
        if (m_p >= m_end)
            fail("unterminated string");
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == '"') {
            ++m_p;
            return special;
        }
        if (c == '\\') {
            special = true;
            if (++m_p >= m_end)
                fail("unterminated string");
            switch (*m_p) {
            case 'u':
                if (m_end - m_p < 5)
                    fail("unterminated string");
                for (int i = 1; i <= 4; ++i) {
                    if (jsonreader::hexDigit(m_p[i]) < 0)
                        fail("bad escape in a string");
                }
                m_p += 5;
                break;
            default: // any other escaped byte stands for itself
                // Stepping over the byte here keeps an escaped quote from ending the string, and
                // the second of two backslashes from starting an escape.
                ++m_p;
            }
            continue;
        }
        if (c >= 0x80)
            special = true;
        ++m_p;
    }
}

QString TextReader::string()
{
    const char *first = m_p + 1;
    const bool special = scanString();
    return text(first, m_p - 1, special);
}

QString TextReader::text(const char *first, const char *last, bool special) const
{
    // Without escapes and non-ASCII bytes, Latin-1 and UTF-8 agree, so a plain widening copy is
    // enough.
    if (!special)
        return QString::fromLatin1(first, last - first);
    QString out;
    if (!jsonreader::decodeEscaped(first, last, out))
        fail("a string that is not UTF-8");
    return out;
}

QString TextReader::memberString(const char *tag)
{
    const char *first = m_p + 1;
    const bool special = scanString();
    const qsizetype length = m_p - 1 - first;
    if (special || length > sharedLength)
        return text(first, m_p - 1, special);
    // The slot comes from the tag's address, so two members can fall on the same one; the tag
    // comparison then fails and the newer member takes the slot over. That costs an allocation,
    // not a wrong text.
    Recent &recent = m_recent[(reinterpret_cast<quintptr>(tag) >> 3) % recentSlots];
    const QLatin1StringView text(first, length);
    if (recent.tag == tag && recent.text.size() == length && recent.text == text)
        return recent.text;
    recent.tag = tag;
    recent.text = QString(text);
    return recent.text;
}

// The returned view points into the source text or into `decoded`, so it must not be used after
// either is gone or `decoded` has changed.
QByteArrayView TextReader::key(QByteArray &decoded)
{
    const char *first = m_p + 1;
    const bool special = scanString();
    const char *last = m_p - 1;
    if (!special)
        return QByteArrayView(first, last - first);
    QString text;
    if (!jsonreader::decodeEscaped(first, last, text))
        fail("a string that is not UTF-8");
    decoded = text.toUtf8();
    return decoded;
}

void TextReader::scanLiteral(const char *literal)
{
    const auto length = qsizetype(std::strlen(literal));
    // The length is tested first so that memcmp stays inside the text. What follows the word is
    // not looked at: in "nullx" the x is refused when the caller wants a comma, a bracket or the
    // end.
    if (m_end - m_p < length || std::memcmp(m_p, literal, size_t(length)) != 0)
        fail("unknown literal");
    m_p += length;
}

bool TextReader::takeNull()
{
    if (next() != 'n')
        return false;
    scanLiteral("null");
    return true;
}

bool TextReader::boolean(bool &out)
{
    const char c = next();
    if (c == 't')
        scanLiteral("true");
    else if (c == 'f')
        scanLiteral("false");
    else
        return false;
    out = c == 't';
    return true;
}

bool TextReader::plainInteger(qint64 &out)
{
    if (next() == '\0')
        return false;
    const char *p = m_p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    const char *digits = p;
    while (p < m_end && jsonreader::isDigit(*p))
        ++p;
    // Up to 18 digits the sum below cannot overflow: 999999999999999999 is well under the limit of
    // about 9.2e18. A lone minus gives a count of 0. On refusal m_p still stands at the number's
    // start, so readThroughCodec can read it again.
    const qsizetype count = p - digits;
    // Leading zeros, fractions, exponents and long numbers go the codec's way.
    if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
        return false;
    if (p < m_end && (*p == '.' || *p == 'e' || *p == 'E'))
        return false;
    qint64 value = 0;
    for (const char *d = digits; d < p; ++d)
        value = value * 10 + (*d - '0');
    out = negative ? -value : value;
    m_p = p;
    return true;
}

void TextReader::scanNumber()
{
    // The shape that Qt's parser takes, then its conversion: an integer
    // part of digits (one zero at most at its start), a fraction and an
    // exponent whose digits may be missing; what does not convert is refused.
    const char *start = m_p;
    bool isInteger = true;
    if (m_p < m_end && *m_p == '-')
        ++m_p;
    if (m_p < m_end && *m_p == '0') {
        ++m_p;
    } else {
        while (m_p < m_end && jsonreader::isDigit(*m_p))
            ++m_p;
    }
    if (m_p < m_end && *m_p == '.') {
        ++m_p;
        while (m_p < m_end && jsonreader::isDigit(*m_p)) {
            isInteger = false;
            ++m_p;
        }
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
        isInteger = false;
        ++m_p;
        if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
            ++m_p;
        while (m_p < m_end && jsonreader::isDigit(*m_p))
            ++m_p;
    }
    const QByteArray number = QByteArray::fromRawData(start, m_p - start);
    bool converts = false;
    if (isInteger)
        number.toLongLong(&converts);
    if (!converts)
        number.toDouble(&converts);
    if (!converts)
        fail("bad number");
}

QByteArrayView TextReader::skipValue()
{
    next();
    const char *start = m_p;
    // An explicit stack in place of recursion, so nesting uses no call stack. For {"a":[1,2]} it
    // grows to } and ], and two removals leave it empty, which ends the value. Empty containers
    // are never pushed.
    QVarLengthArray<char, 64> open; // the closing brackets still due
    for (;;) {
        const char c = next();
        if (c == '{' || c == '[') {
            ++m_p;
            if (!take(c == '{' ? '}' : ']')) {
                if (open.size() >= jsonreader::maxNesting)
                    fail("nested too deeply");
                open.append(c == '{' ? '}' : ']');
                if (c == '{') {
                    if (next() != '"')
                        fail("expected a member name");
                    scanString();
                    expect(':');
                }
                continue; // the first element's value
            }
        } else if (c == '"') {
            scanString();
        } else if (c == 't') {
            scanLiteral("true");
        } else if (c == 'f') {
            scanLiteral("false");
        } else if (c == 'n') {
            scanLiteral("null");
        } else if (c == '-' || jsonreader::isDigit(c)) {
            scanNumber();
        } else {
            fail("expected a value");
        }
        // A value is complete: close what ends here, or go on to the next
        // element of the innermost container.
        for (;;) {
            // Tested before the comma: one that follows the outermost value belongs to the
            // caller's list or record and must stay in the text.
            if (open.isEmpty())
                return QByteArrayView(start, m_p - start);
            if (take(',')) {
                if (open.back() == '}') {
                    if (next() != '"')
                        fail("expected a member name");
                    scanString();
                    expect(':');
                }
                break;
            }
            expect(open.back());
            open.removeLast();
        }
    }
}

} // namespace kippet::json
