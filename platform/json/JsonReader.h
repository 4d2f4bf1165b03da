#pragma once

// Reading JSON text straight into records, without a QJsonValue tree first:
// for large saved files, where building and freeing the tree costs more
// than the records themselves.
//
//   WharfenOfflineSnapshot s = kippet::json::read<WharfenOfflineSnapshot>(bytes);
//
// The same records and the same rules as decode<T>(bytes) (see
// JsonRecord.h): text that is not JSON throws DecodeError(notJson); a
// required member missing or null, a value of the wrong type, throw with the
// member's path. Records, lists, maps with text keys, texts, booleans and
// plain integers are read here; any other value (numbers with a fraction,
// dates, URLs, untyped members, a value of an unexpected type) is read by
// Qt's parser on its own span of text and handed to its codec, so it is
// accepted or refused exactly as decode<T> would. Text that is not JSON is
// reported as such, whatever else is wrong; of several other faults, the
// first one in the text is reported. Where a record names a member twice,
// the last one counts.

#include "platform/json/JsonRecord.h"

#include <QByteArrayView>

#include <array>

#include <cstring>

namespace kippet::json {

// A fault of the text itself; read() reports it as DecodeError(notJson),
// without the path of the member it was found in.
struct TextFault {
    QString detail;
};

class TextReader {
public:
    explicit TextReader(QByteArrayView text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // The first character of the next value, after white space; '\0' at the end.
    char next()
    {
        skipSpace();
        return m_p < m_end ? *m_p : '\0';
    }
    // Takes `c` when it comes next (after white space).
    bool take(char c)
    {
        if (next() != c)
            return false;
        ++m_p;
        return true;
    }
    void expect(char c)
    {
        if (!take(c))
            fail("unexpected character");
    }
    // Takes the literal null when it comes next.
    bool takeNull();
    // A string value; next() is '"'.
    QString string();
    // The same, for the member named by `tag` (the field's own key): a short
    // text the same as the one this member had last time is shared with it,
    // not allocated again. Large lists repeat a few words ("available",
    // "reserved", an app's id) in every element.
    QString memberString(const char *tag);
    // A member name: its text when it has no escapes (most do), else
    // decoded into `decoded` (UTF-8) and that returned.
    QByteArrayView key(QByteArray &decoded);
    // A plain integer literal (no fraction, no exponent, inside 64 bits)
    // taken into `out`; false, with nothing taken, for any other value.
    bool plainInteger(qint64 &out);
    // The literal true or false taken into `out`; false for any other value.
    bool boolean(bool &out);
    // Checks and takes the next value, whatever it is; returns its text.
    QByteArrayView skipValue();
    // Only white space may follow the top-level value.
    void finish()
    {
        if (next() != '\0')
            fail("text after the value");
    }
    // Throws TextFault.
    [[noreturn]] void fail(const char *what) const;

private:
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // Checks a string from its opening quote; returns true when it holds
    // escapes or non-ASCII characters. m_p ends after the closing quote.
    bool scanString();
    // The text between `first` and `last` of a string scanString() took.
    QString text(const char *first, const char *last, bool special) const;
    void scanNumber();
    void scanLiteral(const char *literal);

    const char *m_p;
    const char *m_end;
    const char *m_start = m_p;

    struct Recent {
        const char *tag = nullptr;
        QString text;
    };
    static constexpr size_t recentSlots = 32;
    static constexpr qsizetype sharedLength = 32; // longer texts are rarely repeated
    std::array<Recent, recentSlots> m_recent;
};

template <class T>
void readInto(TextReader &r, T &out);

namespace detail {
// Any value through Qt's parser and the type's codec.
template <class T>
T readThroughCodec(TextReader &r)
{
    const QByteArrayView span = r.skipValue();
    const QJsonValue value = parse(span.toByteArray());
    if (value.isNull())
        throw DecodeError(DecodeError::Reason::null, QString());
    return Codec<T>::decode(value, QString());
}

template <class M>
void readMember(TextReader &r, M &out, QLatin1StringView key)
{
    try {
        readInto(r, out);
    } catch (const DecodeError &e) {
        throw e.underKey(key);
    }
}

template <class R, class M>
bool readField(TextReader &r, R &out, QByteArrayView name, const Field<R, M> &f)
{
    const size_t length = std::strlen(f.key);
    if (size_t(name.size()) != length || std::memcmp(name.data(), f.key, length) != 0)
        return false;
    const QLatin1StringView key(f.key);
    if constexpr (std::is_same_v<M, QString> || std::is_same_v<M, std::optional<QString>>) {
        if (r.next() == '"') {
            out.*(f.member) = r.memberString(f.key);
            return true;
        }
    }
    if constexpr (IsOptional<M>::value) {
        if (r.takeNull()) {
            out.*(f.member) = std::nullopt;
        } else {
            typename M::value_type value{};
            readMember(r, value, key);
            out.*(f.member) = std::move(value);
        }
    } else {
        if (r.takeNull())
            throw DecodeError(DecodeError::Reason::null, QString(key));
        readMember(r, out.*(f.member), key);
    }
    return true;
}

template <class R, class M>
bool readField(TextReader &r, R &out, QByteArrayView name, const FieldOr<R, M> &f)
{
    const size_t length = std::strlen(f.key);
    if (size_t(name.size()) != length || std::memcmp(name.data(), f.key, length) != 0)
        return false;
    if (r.takeNull())
        out.*(f.member) = f.fallback;
    else
        readMember(r, out.*(f.member), QLatin1StringView(f.key));
    return true;
}

template <class R, class M>
void settleMissing(R &out, const Field<R, M> &f)
{
    if constexpr (IsOptional<M>::value)
        out.*(f.member) = std::nullopt;
    else
        throw DecodeError(DecodeError::Reason::missing, QString(QLatin1StringView(f.key)));
}

template <class R, class M>
void settleMissing(R &out, const FieldOr<R, M> &f)
{
    out.*(f.member) = f.fallback;
}

template <Record R>
void readRecord(TextReader &r, R &out)
{
    const auto fields = R::jsonFields();
    constexpr size_t count = std::tuple_size_v<decltype(fields)>;
    static_assert(count <= 64, "a record reads at most 64 members");
    quint64 seen = 0;
    QByteArray decoded;
    r.expect('{');
    if (!r.take('}')) {
        do {
            if (r.next() != '"')
                r.fail("expected a member name");
            const QByteArrayView name = r.key(decoded);
            r.expect(':');
            bool known = false;
            size_t index = 0;
            std::apply(
                [&](const auto &...f) {
                    ((known || (known = readField(r, out, name, f)) || (++index, false)), ...);
                },
                fields);
            if (known)
                seen |= quint64(1) << index;
            else
                r.skipValue();
        } while (r.take(','));
        r.expect('}');
    }
    size_t index = 0;
    std::apply(
        [&](const auto &...f) {
            ((((seen >> index) & 1) ? void() : settleMissing(out, f), ++index), ...);
        },
        fields);
    if constexpr (requires(R &record) { record.jsonDidDecode(QString()); })
        out.jsonDidDecode(QString());
}
} // namespace detail

template <class T>
void readInto(TextReader &r, T &out)
{
    const char first = r.next();
    if constexpr (std::is_same_v<T, QString>) {
        if (first == '"') {
            out = r.string();
            return;
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (r.boolean(out))
            return;
    } else if constexpr (std::is_same_v<T, qint64>) {
        if (r.plainInteger(out))
            return;
    } else if constexpr (IsList<T>::value) {
        if (first == '[') {
            r.expect('[');
            out.clear();
            if (r.take(']'))
                return;
            qsizetype index = 0;
            do {
                if (r.takeNull())
                    throw DecodeError(DecodeError::Reason::null, joinIndex(QString(), index));
                try {
                    readInto(r, out.emplace_back());
                } catch (const DecodeError &error) {
                    throw error.underIndex(index);
                }
                ++index;
            } while (r.take(','));
            r.expect(']');
            return;
        }
    } else if constexpr (IsStringMap<T>::value) {
        if (first == '{') {
            r.expect('{');
            out.clear();
            if (r.take('}'))
                return;
            do {
                if (r.next() != '"')
                    r.fail("expected a member name");
                const QString key = r.string();
                r.expect(':');
                if (r.takeNull())
                    throw DecodeError(DecodeError::Reason::null, key);
                try {
                    typename T::mapped_type value{};
                    readInto(r, value);
                    out.insert(key, std::move(value));
                } catch (const DecodeError &error) {
                    throw error.underPath(key);
                }
            } while (r.take(','));
            r.expect('}');
            return;
        }
    } else if constexpr (Record<T>) {
        if (first == '{') {
            detail::readRecord(r, out);
            return;
        }
    }
    out = detail::readThroughCodec<T>(r);
}

namespace detail {
template <class T>
T readWhole(QByteArrayView bytes)
{
    TextReader r(bytes);
    if (r.takeNull())
        throw DecodeError(DecodeError::Reason::null, QString());
    T out{};
    try {
        readInto(r, out);
    } catch (const DecodeError &) {
        // Text that is not JSON is reported as such, wherever the fault.
        TextReader whole(bytes);
        whole.skipValue();
        whole.finish();
        throw;
    }
    r.finish();
    return out;
}
} // namespace detail

template <class T>
T read(QByteArrayView bytes)
{
    try {
        return detail::readWhole<T>(bytes);
    } catch (const TextFault &fault) {
        throw DecodeError(DecodeError::Reason::notJson, QString(), fault.detail);
    }
}

} // namespace kippet::json
