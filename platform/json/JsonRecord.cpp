/*
 * Turns JSON values into typed ones and back, and writes JSON text directly. parse makes a
 * QJsonValue from bytes, and the codecs check its type before converting, because Qt's own to...()
 * calls would quietly return a default. A refusal is a DecodeError, which carries the path of the
 * member and gains a parent's part through the under... methods as it travels outwards. TextWriter
 * appends to m_out, with earlier text possibly set aside in m_pieces, until take or takePieces
 * hands everything over. runSpread shares numbered work items between the calling thread and Qt's
 * global pool.
 */
#include "platform/json/JsonRecord.h"

#include "platform/time/DateTime.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

namespace kippet::json {

DecodeError::DecodeError(Reason reason, QString path, QString detail)
    : m_reason(reason), m_path(std::move(path)), m_detail(std::move(detail))
{
}

// Reads, for example, "wrong type at items[2].id (expected string, found number)"; the path and
// the detail are left out when empty.
QString DecodeError::message() const
{
    QString what;
    switch (m_reason) {
    case Reason::notJson: what = QStringLiteral("not JSON"); break;
    case Reason::missing: what = QStringLiteral("missing member"); break;
    case Reason::null: what = QStringLiteral("null value"); break;
    case Reason::wrongType: what = QStringLiteral("wrong type"); break;
    case Reason::invalidValue: what = QStringLiteral("invalid value"); break;
    }
    QString out = m_path.isEmpty() ? what : QStringLiteral("%1 at %2").arg(what, m_path);
    if (!m_detail.isEmpty())
        out += QStringLiteral(" (") + m_detail + QLatin1Char(')');
    return out;
}

const char *DecodeError::what() const noexcept
{
    // Kept in a member because the caller gets a bare pointer, which lasts until the next what()
    // on this object or the object's end.
    m_what = message().toUtf8();
    return m_what.constData();
}

namespace {
// A child path below its parent: "[i]..." follows directly, a member name
// after a dot.
QString prefixed(const QString &parent, const QString &child)
{
    if (parent.isEmpty())
        return child;
    if (child.isEmpty())
        return parent;
    return child.startsWith(QLatin1Char('[')) ? parent + child : parent + QLatin1Char('.') + child;
}
} // namespace

// The path grows from the inside out as callers catch and rethrow: "id" becomes "[2].id" through
// underIndex(2), then "items[2].id" through underKey("items"). The error itself is not changed; a
// new one is returned.
DecodeError DecodeError::underKey(QLatin1StringView key) const
{
    return DecodeError(m_reason, prefixed(QString(key), m_path), m_detail);
}

DecodeError DecodeError::underIndex(qsizetype index) const
{
    return DecodeError(m_reason, prefixed(joinIndex(QString(), index), m_path), m_detail);
}

DecodeError DecodeError::underPath(const QString &parent) const
{
    return DecodeError(m_reason, prefixed(parent, m_path), m_detail);
}

// Builds a path from the outside in, for code that passes the path down; an empty parent is the
// top level and gets no dot.
QString joinPath(const QString &parent, const QString &key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

QString joinIndex(const QString &parent, qsizetype index)
{
    return parent + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

namespace detail {
const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "boolean";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "string";
    case QJsonValue::Array: return "array";
    case QJsonValue::Object: return "object";
    case QJsonValue::Undefined: return "nothing";
    }
    return "unknown";
}

// Does not return: the codecs convert right after calling it, relying on the type being correct by
// then.
void throwType(const QString &path, const char *expected, const QJsonValue &v)
{
    throw DecodeError(DecodeError::Reason::wrongType, path,
                      QStringLiteral("expected %1, found %2")
                          .arg(QLatin1String(expected), QLatin1String(typeName(v))));
}
} // namespace detail

bool Codec<bool>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isBool())
        detail::throwType(path, "boolean", v);
    return v.toBool();
}

qint64 Codec<qint64>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        detail::throwType(path, "integer", v);
    // Integers that the parser kept exactly come back as CBOR integers; a
    // number written with a fraction or exponent is accepted only when it is
    // a whole number inside the 64-bit range.
    const QCborValue c = QCborValue::fromJsonValue(v);
    if (c.isInteger())
        return c.toInteger();
    const double d = v.toDouble();
    // The upper bound is 2^63 and is excluded, since the largest qint64 is one less and the cast
    // would overflow; -2^63 itself fits. So 1e3 gives 1000, while 1.5 and 1e19 are refused.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<qint64>(d);
    throw DecodeError(DecodeError::Reason::wrongType, path, QStringLiteral("expected integer, found number"));
}

int Codec<int>::decode(const QJsonValue &v, const QString &path)
{
    const qint64 i = Codec<qint64>::decode(v, path);
    // A fraction has already been refused as wrongType; a whole number too large for int, such as
    // 3000000000, is an invalidValue.
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("integer out of range"));
    return static_cast<int>(i);
}

double Codec<double>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        detail::throwType(path, "number", v);
    const QCborValue c = QCborValue::fromJsonValue(v);
    // An integer beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    return c.isInteger() ? static_cast<double>(c.toInteger()) : v.toDouble();
}

QString Codec<QString>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isString())
        detail::throwType(path, "string", v);
    return v.toString();
}

QUrl Codec<QUrl>::decode(const QJsonValue &v, const QString &path)
{
    const QString text = Codec<QString>::decode(v, path);
    const QUrl url(text, QUrl::StrictMode);
    // StrictMode refuses malformed text instead of repairing it. A relative reference such as
    // "a/b" is still a valid QUrl and passes.
    if (text.isEmpty() || !url.isValid())
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("not a URL"));
    return url;
}

QByteArray Codec<QByteArray>::decode(const QJsonValue &v, const QString &path)
{
    const QString text = Codec<QString>::decode(v, path);
    // toLatin1 turns characters outside Latin-1 into '?', which is not in the base64 alphabet, so
    // they end in the error below. An empty text gives an empty array.
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("not base64"));
    return *result;
}

QDateTime Codec<QDateTime>::decode(const QJsonValue &v, const QString &path)
{
    const QDateTime date = datetime::fromReferenceSeconds(Codec<double>::decode(v, path));
    if (!date.isValid())
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("date out of range"));
    return date;
}

// Writes the number of seconds that decode above expects, so the two must keep using the matching
// pair of datetime functions.
QJsonValue Codec<QDateTime>::encode(const QDateTime &d)
{
    return QJsonValue(datetime::toReferenceSeconds(d));
}

QJsonObject Codec<QJsonObject>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isObject())
        detail::throwType(path, "object", v);
    return v.toObject();
}

// Calls `work` once for each index from 0 to count - 1, in no fixed order and on several threads
// at once, so `work` must guard what its items share. It returns after all have finished; a count
// of 0 calls nothing.
void detail::runSpread(qsizetype count, const std::function<void(qsizetype)> &work)
{
    // Every thread takes the next item until none is left; the calling
    // thread takes part, so the work ends even when the pool has no free
    // thread (or this already runs on one of its threads).
    std::atomic<qsizetype> next{0};
    // The atomic increment gives each item to a single thread. The counter runs past `count` as
    // each thread finds nothing left, which does no harm.
    const auto drain = [&] {
        for (qsizetype item = next++; item < count; item = next++)
            work(item);
    };
    QSemaphore finished;
    int helpers = 0;
    QThreadPool *pool = QThreadPool::globalInstance();
    // The caller is one of the threads, hence both subtractions: 3 items on 8 cores ask for 2
    // helpers.
    const qsizetype wanted = std::min<qsizetype>(count - 1, QThread::idealThreadCount() - 1);
    for (qsizetype i = 0; i < wanted; ++i) {
        // tryStart refuses when no thread is free, where start() would queue the task. Waiting for
        // a queued helper from inside the pool could block for good, so just the helpers that
        // really started are counted.
        if (!pool->tryStart([&] {
                drain();
                finished.release();
            }))
            break;
        ++helpers;
    }
    drain();
    // The helpers use `next`, `work` and `finished` by reference from this stack frame, so it must
    // not return before each has released once.
    finished.acquire(helpers);
}

QJsonValue parse(const QByteArray &bytes)
{
    // QJsonDocument takes objects and arrays at the top level only; a bare
    // scalar is read by wrapping the text in an array. Objects and arrays
    // are read as they are, without a copy of the text.
    QJsonParseError error{};
    qsizetype start = 0;
    while (start < bytes.size()
           && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' || bytes[start] == '\r'))
        ++start;
    if (start < bytes.size() && (bytes[start] == '{' || bytes[start] == '[')) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            throw DecodeError(DecodeError::Reason::notJson, {}, error.errorString());
        return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    // The size test refuses text that is valid just because of the wrapping: empty input gives []
    // with 0 elements, and "1,2" gives [1,2] with 2.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw DecodeError(DecodeError::Reason::notJson, {}, error.errorString());
    return doc.array().at(0);
}

QByteArray serialize(const QJsonValue &v)
{
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets: [12] is 4 bytes, and the middle 2 are the scalar.
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray TextWriter::take()
{
    // With nothing set aside, m_out is the whole text and is moved out without a copy. Otherwise
    // the pieces come first, as the earlier text, and m_out last.
    if (m_pieces.isEmpty())
        return std::move(m_out);
    QByteArray whole;
    whole.reserve(size());
    for (const QByteArray &piece : std::as_const(m_pieces))
        whole.append(piece);
    whole.append(m_out);
    m_pieces.clear();
    m_piecesSize = 0;
    m_out.clear();
    return whole;
}

QList<QByteArray> TextWriter::takePieces()
{
    // What is still in m_out is the end of the text, so it becomes the last piece; joined in
    // order, the list equals what take() would return.
    if (!m_out.isEmpty())
        m_pieces.append(std::move(m_out));
    m_out = QByteArray();
    m_piecesSize = 0;
    return std::exchange(m_pieces, {});
}

// Extends m_out by `bytes` and returns where they begin. The caller fills them and must cut off
// what it did not use. The pointer holds until m_out next changes. Capacity at least doubles when
// it runs out, so many small appends stay cheap: 90 bytes used of 100 and a wish for 24 reserve
// 200.
char *TextWriter::room(qsizetype bytes)
{
    const qsizetype size = m_out.size();
    if (m_out.capacity() - size < bytes)
        m_out.reserve(std::max(size + bytes, m_out.capacity() * 2));
    m_out.resize(size + bytes);
    return m_out.data() + size;
}

void TextWriter::string(QStringView text)
{
    // UTF-16 straight to escaped UTF-8, at most six bytes a unit ("\u001f").
    static const char hex[] = "0123456789abcdef";
    // An offset rather than a pointer, because room may move the buffer.
    const qsizetype start = m_out.size();
    char *const first = room(text.size() * 6 + 2);
    char *out = first;
    *out++ = '"';
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *out++ = char(c);
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case u'"': *out++ = '"'; break;
            case u'\\': *out++ = '\\'; break;
            case u'\b': *out++ = 'b'; break;
            case u'\f': *out++ = 'f'; break;
            case u'\n': *out++ = 'n'; break;
            case u'\r': *out++ = 'r'; break;
            case u'\t': *out++ = 't'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex[c >> 4];
                *out++ = hex[c & 0xf];
            }
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            // Takes the low surrogate too, so the pair becomes one four-byte character: d83d de00
            // is U+1F600, written f0 9f 98 80.
            const char32_t code = QChar::surrogateToUcs4(c, *p++);
            *out++ = char(0xf0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3f));
            *out++ = char(0x80 | ((code >> 6) & 0x3f));
            *out++ = char(0x80 | (code & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate is kept as an escape, as QJsonDocument does.
            *out++ = '\\';
            *out++ = 'u';
            *out++ = hex[c >> 12];
            *out++ = hex[(c >> 8) & 0xf];
            *out++ = hex[(c >> 4) & 0xf];
            *out++ = hex[c & 0xf];
        } else {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
    *out++ = '"';
    // Gives back the unused part of the worst case: "ab" asked for 14 bytes and used 4 with its
    // quotes.
    m_out.resize(start + (out - first));
}

void TextWriter::integer(qint64 value)
{
    char *const first = room(24);
    // The longest value, -9223372036854775808, has 20 characters, so 24 bytes suffice and `error`
    // needs no check.
    const auto [last, error] = std::to_chars(first, first + 24, value);
    m_out.resize(m_out.size() - 24 + (last - first));
}

// Writes the name and colon without a comma; the caller puts the value next. A name with a quote,
// a backslash or a non-ASCII character would spoil the text.
void TextWriter::key(const char *latin1Key)
{
    // Member names are plain identifiers of the code; nothing to escape.
    m_out.append('"').append(latin1Key).append("\":");
}

// A NaN or infinity therefore does not survive a round trip: it is written as null, which
// Codec<double>::decode refuses.
void TextWriter::number(double number)
{
    // As QJsonDocument writes numbers: shortest exact form, null when not finite.
    value(QJsonValue(number));
}

} // namespace kippet::json
