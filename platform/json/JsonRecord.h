#pragma once

// Strict JSON records.
//
// A record declares its members once, as a static function that returns a
// tuple of fields:
//
//   struct Policy {
//       qint64 schemaVersion = 1;
//       std::optional<QString> revision;
//       static auto jsonFields() {
//           using namespace kippet::json;
//           return std::make_tuple(field("schemaVersion", &Policy::schemaVersion),
//                                  field("revision", &Policy::revision));
//       }
//   };
//
//   Policy p = kippet::json::decode<Policy>(bytes);   // throws DecodeError
//   QByteArray out = kippet::json::encodeBytes(p);
//
// Rules: a required member must be present, not null and of its JSON type; an
// optional member (std::optional) may be missing or null, both read as absent;
// unknown members are ignored; integers are exact 64-bit values (a number
// with a fraction is refused); encoding leaves absent optionals out.
// fieldOr() reads a missing or null member as the given default and always
// writes it.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kippet::json {

class DecodeError : public std::exception {
public:
    enum class Reason { notJson, missing, null, wrongType, invalidValue };
    DecodeError(Reason reason, QString path, QString detail = {});

    Reason reason() const { return m_reason; }
    // Where the fault is, e.g. "products[2].name"; empty for the top level.
    const QString &path() const { return m_path; }
    // The same fault seen from the parent: under member `key`, or at
    // `index` of an array. Paths are built only when decoding fails.
    DecodeError underKey(QLatin1StringView key) const;
    DecodeError underIndex(qsizetype index) const;
    DecodeError underPath(const QString &parent) const;
    // A one-line technical description (for tests and diagnostics).
    QString message() const;
    const char *what() const noexcept override;

private:
    Reason m_reason;
    QString m_path;
    QString m_detail;
    mutable QByteArray m_what;
};

QString joinPath(const QString &parent, const QString &key);
QString joinIndex(const QString &parent, qsizetype index);

template <class T>
struct Codec; // specialised below and by records / enums

// ---- enums with raw values --------------------------------------------------
// An enumeration takes part when two free functions are found next to it:
//   QString toRawValue(E);
//   bool parseRawValue(QStringView, E *out);
template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires(E e, QStringView s, E *out) {
    { toRawValue(e) } -> std::convertible_to<QString>;
    { parseRawValue(s, out) } -> std::same_as<bool>;
};

// ---- fields ----------------------------------------------------------------
template <class R, class M>
struct Field {
    const char *key;
    M R::*member;
};

template <class R, class M>
struct FieldOr {
    const char *key;
    M R::*member;
    M fallback;
};

template <class R, class M>
constexpr Field<R, M> field(const char *key, M R::*member) { return {key, member}; }

template <class R, class M, class D>
FieldOr<R, M> fieldOr(const char *key, M R::*member, D &&fallback)
{
    return {key, member, M(std::forward<D>(fallback))};
}

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace detail {
[[noreturn]] void throwType(const QString &path, const char *expected, const QJsonValue &v);
const char *typeName(const QJsonValue &v);

// Members are decoded with an empty path; a failure gets its member's name
// put in front while it unwinds, so that no path text is made unless
// decoding fails.
template <class T>
T decodeMember(const QJsonValue &v, QLatin1StringView key)
{
    try {
        return Codec<T>::decode(v, QString());
    } catch (const DecodeError &e) {
        throw e.underKey(key);
    }
}

template <class R, class M>
void decodeField(R &out, const QJsonObject &obj, const Field<R, M> &f)
{
    const QLatin1StringView key(f.key);
    const QJsonValue v = obj.value(key);
    if constexpr (IsOptional<M>::value) {
        if (v.isUndefined() || v.isNull())
            out.*(f.member) = std::nullopt;
        else
            out.*(f.member) = decodeMember<typename M::value_type>(v, key);
    } else {
        if (v.isUndefined())
            throw DecodeError(DecodeError::Reason::missing, QString(key));
        if (v.isNull())
            throw DecodeError(DecodeError::Reason::null, QString(key));
        out.*(f.member) = decodeMember<M>(v, key);
    }
}

template <class R, class M>
void decodeField(R &out, const QJsonObject &obj, const FieldOr<R, M> &f)
{
    const QLatin1StringView key(f.key);
    const QJsonValue v = obj.value(key);
    if (v.isUndefined() || v.isNull())
        out.*(f.member) = f.fallback;
    else
        out.*(f.member) = decodeMember<M>(v, key);
}

template <class R, class M>
void encodeField(QJsonObject &obj, const R &in, const Field<R, M> &f)
{
    const QLatin1StringView key(f.key);
    if constexpr (IsOptional<M>::value) {
        if ((in.*(f.member)).has_value())
            obj.insert(key, Codec<typename M::value_type>::encode(*(in.*(f.member))));
    } else {
        obj.insert(key, Codec<M>::encode(in.*(f.member)));
    }
}

template <class R, class M>
void encodeField(QJsonObject &obj, const R &in, const FieldOr<R, M> &f)
{
    obj.insert(QLatin1StringView(f.key), Codec<M>::encode(in.*(f.member)));
}
} // namespace detail

// ---- scalar codecs ---------------------------------------------------------
template <>
struct Codec<bool> {
    static bool decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(bool b) { return QJsonValue(b); }
};
template <>
struct Codec<qint64> {
    static qint64 decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(qint64 i) { return QJsonValue(i); }
};
template <>
struct Codec<int> {
    static int decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(int i) { return QJsonValue(i); }
};
template <>
struct Codec<double> {
    static double decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(double d) { return QJsonValue(d); }
};
template <>
struct Codec<QString> {
    static QString decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QString &s) { return QJsonValue(s); }
};
// URLs travel as text; an empty or malformed text is refused.
template <>
struct Codec<QUrl> {
    static QUrl decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QUrl &u) { return QJsonValue(u.toString(QUrl::FullyEncoded)); }
};
// Bytes travel as standard base64 text.
template <>
struct Codec<QByteArray> {
    static QByteArray decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QByteArray &b) { return QJsonValue(QString::fromLatin1(b.toBase64())); }
};
// Dates in saved records are seconds since 2001-01-01T00:00:00Z (a number).
template <>
struct Codec<QDateTime> {
    static QDateTime decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QDateTime &d);
};
// Untyped members pass through unchanged (a null counts as absent).
template <>
struct Codec<QJsonValue> {
    static QJsonValue decode(const QJsonValue &v, const QString &) { return v; }
    static QJsonValue encode(const QJsonValue &v) { return v; }
};
template <>
struct Codec<QJsonObject> {
    static QJsonObject decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QJsonObject &o) { return o; }
};

template <RawValueEnum E>
struct Codec<E> {
    static E decode(const QJsonValue &v, const QString &path)
    {
        const QString text = Codec<QString>::decode(v, path);
        E out{};
        if (!parseRawValue(QStringView(text), &out))
            throw DecodeError(DecodeError::Reason::invalidValue, path,
                              QStringLiteral("unknown value \"%1\"").arg(text));
        return out;
    }
    static QJsonValue encode(E e) { return QJsonValue(QString(toRawValue(e))); }
};

template <class T>
struct Codec<QList<T>> {
    static QList<T> decode(const QJsonValue &v, const QString &path)
    {
        if (!v.isArray())
            detail::throwType(path, "array", v);
        const QJsonArray a = v.toArray();
        QList<T> out;
        out.reserve(a.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            const QJsonValue e = a.at(i);
            if (e.isNull())
                throw DecodeError(DecodeError::Reason::null, joinIndex(path, i));
            try {
                out.append(Codec<T>::decode(e, QString()));
            } catch (const DecodeError &error) {
                throw error.underIndex(i).underPath(path);
            }
        }
        return out;
    }
    static QJsonValue encode(const QList<T> &list)
    {
        QJsonArray a;
        for (const T &e : list)
            a.append(Codec<T>::encode(e));
        return a;
    }
};

template <class T>
struct Codec<QMap<QString, T>> {
    static QMap<QString, T> decode(const QJsonValue &v, const QString &path)
    {
        if (!v.isObject())
            detail::throwType(path, "object", v);
        const QJsonObject o = v.toObject();
        QMap<QString, T> out;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.value().isNull())
                throw DecodeError(DecodeError::Reason::null, joinPath(path, it.key()));
            try {
                out.insert(it.key(), Codec<T>::decode(it.value(), QString()));
            } catch (const DecodeError &error) {
                throw error.underPath(joinPath(path, it.key()));
            }
        }
        return out;
    }
    static QJsonValue encode(const QMap<QString, T> &map)
    {
        QJsonObject o;
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), Codec<T>::encode(it.value()));
        return o;
    }
};

template <Record R>
struct Codec<R> {
    static R decode(const QJsonValue &v, const QString &path)
    {
        if (!v.isObject())
            detail::throwType(path, "object", v);
        const QJsonObject obj = v.toObject();
        R out{};
        try {
            std::apply([&](const auto &...f) { (detail::decodeField(out, obj, f), ...); }, R::jsonFields());
        } catch (const DecodeError &error) {
            throw error.underPath(path);
        }
        if constexpr (requires(R &r) { r.jsonDidDecode(path); })
            out.jsonDidDecode(path); // a record's own checks beyond JSON types
        return out;
    }
    static QJsonValue encode(const R &r) { return encodeObject(r); }
    static QJsonObject encodeObject(const R &r)
    {
        QJsonObject obj;
        std::apply([&](const auto &...f) { (detail::encodeField(obj, r, f), ...); }, R::jsonFields());
        return obj;
    }
};

// ---- entry points ----------------------------------------------------------

// Parses JSON text; throws DecodeError(notJson) when it is not JSON.
QJsonValue parse(const QByteArray &bytes);
// Compact JSON text of a value (an object, an array or a scalar).
QByteArray serialize(const QJsonValue &v);

namespace detail {
// Runs work(0) .. work(count - 1), each once, on the calling thread and on
// the threads of the global pool that are free now; returns when all ran.
void runSpread(qsizetype count, const std::function<void(qsizetype)> &work);
} // namespace detail

// Like decoding a QList<T>, with the elements of a long array decoded on
// several threads at once: the same list, and the same error (that of the
// first element that fails). For large saved files, decoded on a worker.
template <class T>
QList<T> decodeLongList(const QJsonValue &v, const QString &path = {})
{
    constexpr qsizetype chunkSize = 256;
    if (!v.isArray() || v.toArray().size() < 4 * chunkSize)
        return Codec<QList<T>>::decode(v, path);
    const QJsonArray a = v.toArray();
    const qsizetype chunks = (a.size() + chunkSize - 1) / chunkSize;
    std::vector<QList<T>> parts(static_cast<size_t>(chunks));
    std::vector<std::exception_ptr> failures(static_cast<size_t>(chunks));
    detail::runSpread(chunks, [&](qsizetype chunk) {
        const qsizetype first = chunk * chunkSize;
        const qsizetype end = std::min(first + chunkSize, a.size());
        QList<T> &part = parts[size_t(chunk)];
        part.reserve(end - first);
        try {
            for (qsizetype i = first; i < end; ++i) {
                const QJsonValue e = a.at(i);
                if (e.isNull())
                    throw DecodeError(DecodeError::Reason::null, joinIndex(path, i));
                try {
                    part.append(Codec<T>::decode(e, QString()));
                } catch (const DecodeError &error) {
                    throw error.underIndex(i).underPath(path);
                }
            }
        } catch (...) {
            failures[size_t(chunk)] = std::current_exception();
        }
    });
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    QList<T> out;
    out.reserve(a.size());
    for (QList<T> &part : parts)
        out.append(std::move(part));
    return out;
}

template <class T>
T decodeValue(const QJsonValue &v, const QString &path = {})
{
    if (v.isNull() || v.isUndefined())
        throw DecodeError(DecodeError::Reason::null, path);
    return Codec<T>::decode(v, path);
}

template <class T>
T decode(const QByteArray &bytes)
{
    return decodeValue<T>(parse(bytes));
}

template <class T>
QJsonValue encodeValue(const T &value)
{
    return Codec<T>::encode(value);
}

template <Record R>
QJsonObject encode(const R &record)
{
    return Codec<R>::encodeObject(record);
}

template <class T>
QByteArray encodeBytes(const T &value)
{
    return serialize(Codec<T>::encode(value));
}

// ---- streaming writer ------------------------------------------------------
// writeBytes gives the same JSON as encodeBytes (members in declaration
// order) straight from the values, without building a QJsonObject tree
// first: for large saved files. Types without a writer of their own here go
// through their codec.

class TextWriter {
public:
    explicit TextWriter(qsizetype reserve = 0) { m_out.reserve(reserve); }
    void string(QStringView text);
    void key(const char *latin1Key); // "key":
    void integer(qint64 value);
    void number(double value);
    void boolean(bool value) { m_out.append(value ? "true" : "false"); }
    void value(const QJsonValue &value) { m_out.append(serialize(value)); }
    void put(char c) { m_out.append(c); }
    // Text that is already JSON (e.g. kept from an earlier write), kept as
    // a piece of its own rather than copied: see takePieces().
    void share(const QByteArray &text)
    {
        if (!m_out.isEmpty())
            m_pieces.append(std::exchange(m_out, QByteArray()));
        m_pieces.append(text);
        m_piecesSize += text.size();
    }
    qsizetype size() const { return m_piecesSize + m_out.size(); }
    // Drops a trailing comma before a closing bracket.
    void close(char bracket)
    {
        if (m_out.endsWith(','))
            m_out.chop(1);
        m_out.append(bracket);
    }
    // The whole text.
    QByteArray take();
    // The whole text as consecutive pieces, shared ones among them.
    QList<QByteArray> takePieces();

private:
    // Grows the text by `bytes` bytes to be written through the pointer.
    char *room(qsizetype bytes);

    QByteArray m_out;
    QList<QByteArray> m_pieces; // the text before m_out
    qsizetype m_piecesSize = 0;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<QList<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<QMap<QString, T>> : std::true_type {};

template <class T>
void writeValue(TextWriter &w, const T &value);

namespace detail {
// `member(w, value)` writes a present member's value.
template <class R, class M, class Member>
void writeField(TextWriter &w, const R &in, const Field<R, M> &f, Member &member)
{
    if constexpr (IsOptional<M>::value) {
        if (!(in.*(f.member)).has_value())
            return;
        w.key(f.key);
        member(w, *(in.*(f.member)));
    } else {
        w.key(f.key);
        member(w, in.*(f.member));
    }
    w.put(',');
}

template <class R, class M, class Member>
void writeField(TextWriter &w, const R &in, const FieldOr<R, M> &f, Member &member)
{
    w.key(f.key);
    member(w, in.*(f.member));
    w.put(',');
}

template <class R, class Member>
void writeFields(TextWriter &w, const R &value, Member &member)
{
    w.put('{');
    std::apply([&](const auto &...f) { (detail::writeField(w, value, f, member), ...); }, R::jsonFields());
    w.close('}');
}
} // namespace detail

template <class T>
void writeValue(TextWriter &w, const T &value)
{
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, int>) {
        w.integer(value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.number(value);
    } else if constexpr (std::is_same_v<T, QString>) {
        w.string(value);
    } else if constexpr (IsList<T>::value) {
        w.put('[');
        for (const auto &element : value) {
            writeValue(w, element);
            w.put(',');
        }
        w.close(']');
    } else if constexpr (IsStringMap<T>::value) {
        w.put('{');
        for (auto it = value.begin(); it != value.end(); ++it) {
            w.string(it.key());
            w.put(':');
            writeValue(w, it.value());
            w.put(',');
        }
        w.close('}');
    } else if constexpr (Record<T>) {
        auto member = [](TextWriter &out, const auto &v) { writeValue(out, v); };
        detail::writeFields(w, value, member);
    } else {
        w.value(Codec<T>::encode(value));
    }
}

template <class T>
QByteArray writeBytes(const T &value, qsizetype reserve = 0)
{
    TextWriter w(reserve);
    writeValue(w, value);
    return w.take();
}

// Writes a record like writeValue, its members in the same order, but hands
// each member's value (the value inside a present optional) to
// `special(w, value)` first: a member that it returns true for is written.
template <Record R, class Special>
void writeRecordWith(TextWriter &w, const R &value, Special &&special)
{
    auto member = [&](TextWriter &out, const auto &v) {
        if (!special(out, v))
            writeValue(out, v);
    };
    detail::writeFields(w, value, member);
}

// Keeps the text of each element of a long list of records, found again by
// the element's `id`, so that writing the list again encodes only the
// elements that changed since the last write. An element is unchanged when
// it equals the kept one; for records whose long members are shared Qt
// containers (copies of the same list), that comparison is a pointer test.
// Gives the same text as writeValue, the elements' texts shared with the
// writer (see TextWriter::share). Not for use on several threads at once.
template <class T>
class ElementTextCache {
public:
    void write(TextWriter &w, const QList<T> &list)
    {
        ++m_round;
        qsizetype seen = 0; // entries of this round
        w.put('[');
        for (const T &element : list) {
            auto known = m_entries.find(element.id);
            if (known == m_entries.end() || !(known->value == element)) {
                // Room for about as much as the last element took, so that
                // the text is not grown again and again.
                TextWriter text(m_lastSize + m_lastSize / 4);
                writeValue(text, element);
                m_lastSize = text.size();
                const bool already = known != m_entries.end() && known->round == m_round;
                known = m_entries.insert(element.id, Entry{element, text.take(), m_round});
                seen += already ? 0 : 1;
            } else if (known->round != m_round) {
                known->round = m_round;
                ++seen;
            }
            w.share(known->text);
            w.put(',');
        }
        w.close(']');
        // Elements that left the list are forgotten.
        if (seen != m_entries.size())
            m_entries.removeIf([this](const auto &entry) { return entry.value().round != m_round; });
    }
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        T value;
        QByteArray text;
        quint64 round = 0;
    };
    QHash<QString, Entry> m_entries;
    quint64 m_round = 0;
    qsizetype m_lastSize = 0;
};

} // namespace kippet::json
