#pragma once

// Description of the persistent entities kept by the library store: their
// attributes with types and options, and the relationships between them.
// A model class builds its description once (see PersistentModel) and the
// container creates the SQLite tables from it.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace kippet::store {

class PersistentModel;

// A point in time to the microsecond, for dates whose order matters below
// the millisecond that QDateTime holds. Stored like every date: milliseconds
// since 1970 in an INTEGER column, with the microseconds as the fraction of
// a REAL value when there are any; files that hold whole milliseconds only
// read the same.
struct Timestamp {
    qint64 microseconds = 0; // since 1970-01-01T00:00:00Z

    static Timestamp fromDateTime(const QDateTime &time)
    {
        return {time.isValid() ? time.toMSecsSinceEpoch() * 1000 : 0};
    }
    // To the millisecond, rounding down.
    QDateTime toDateTime() const
    {
        const qint64 ms = microseconds >= 0 ? microseconds / 1000 : -((-microseconds + 999) / 1000);
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    Timestamp plusMicroseconds(qint64 count) const { return {microseconds + count}; }

    friend auto operator<=>(const Timestamp &, const Timestamp &) = default;
    friend bool operator==(const Timestamp &, const Timestamp &) = default;
};

// Microseconds since 1970 of a stored date value (QDateTime or Timestamp).
qint64 dateMicroseconds(const QVariant &value);

enum class AttributeType { Text, Integer, Double, Bool, Date, Data };

// One stored field. Values travel as QVariant: QString, qint64, double,
// bool, QDateTime, QByteArray; an invalid QVariant is "none" for an
// optional field.
struct AttributeDescription {
    QString name;
    AttributeType type = AttributeType::Text;
    bool optional = false;
    bool unique = false;
    bool external = false; // kept in a table of its own, loaded on first read
    bool hasDefault = false;
    QVariant defaultValue; // the value a new object holds; recorded in the table
    std::function<QVariant(const PersistentModel &)> read;
    std::function<void(PersistentModel &, const QVariant &)> write; // raw store, no notification
};

// The to-one side of a relationship; stored as the target's row id in a
// column named like the relationship.
struct ToOneDescription {
    QString name;
    QString target;  // entity name
    QString inverse; // name of the to-many list on the target
};

enum class DeleteRule { Cascade };

// The to-many side: the objects of `source` whose to-one `inverse` points
// here. Not stored; derived from the to-one side.
struct ToManyDescription {
    QString name;
    QString source;  // entity name
    QString inverse; // name of the to-one relationship on the source
    DeleteRule deleteRule = DeleteRule::Cascade;
};

struct EntityDescription {
    QString name;
    QList<AttributeDescription> attributes;
    QList<ToOneDescription> toOne;
    QList<ToManyDescription> toMany;
    // Creates an object holding every field's initial value, for binding to a
    // stored row.
    std::function<PersistentModel *()> create;

    int attributeIndex(QStringView attribute) const;
    int toOneIndex(QStringView relationship) const;
    int toManyIndex(QStringView relationship) const;
};

// The list of entities a container opens, with the schema version written
// into the file.
struct Schema {
    QString version;
    QList<const EntityDescription *> entities;

    const EntityDescription *entity(QStringView name) const;
    int indexOf(const EntityDescription *entity) const;
};

// Conversions between member types and stored values, used by attribute().
template<class V>
struct ValueTraits;

template<>
struct ValueTraits<QString> {
    static constexpr AttributeType type = AttributeType::Text;
    static constexpr bool optional = false;
    static QVariant toVariant(const QString &v) { return v.isNull() ? QVariant(QStringLiteral("")) : QVariant(v); }
    static QString fromVariant(const QVariant &v) { return v.isValid() ? v.toString() : QString(); }
};
template<>
struct ValueTraits<qint64> {
    static constexpr AttributeType type = AttributeType::Integer;
    static constexpr bool optional = false;
    static QVariant toVariant(qint64 v) { return QVariant::fromValue(v); }
    static qint64 fromVariant(const QVariant &v) { return v.toLongLong(); }
};
template<>
struct ValueTraits<double> {
    static constexpr AttributeType type = AttributeType::Double;
    static constexpr bool optional = false;
    static QVariant toVariant(double v) { return QVariant(v); }
    static double fromVariant(const QVariant &v) { return v.toDouble(); }
};
template<>
struct ValueTraits<bool> {
    static constexpr AttributeType type = AttributeType::Bool;
    static constexpr bool optional = false;
    static QVariant toVariant(bool v) { return QVariant(v); }
    static bool fromVariant(const QVariant &v) { return v.toBool(); }
};
template<>
struct ValueTraits<QDateTime> {
    static constexpr AttributeType type = AttributeType::Date;
    static constexpr bool optional = false;
    static QVariant toVariant(const QDateTime &v) { return QVariant(v); }
    static QDateTime fromVariant(const QVariant &v)
    {
        if (v.metaType() == QMetaType::fromType<Timestamp>())
            return v.value<Timestamp>().toDateTime();
        return v.toDateTime();
    }
};
template<>
struct ValueTraits<Timestamp> {
    static constexpr AttributeType type = AttributeType::Date;
    static constexpr bool optional = false;
    static QVariant toVariant(const Timestamp &v) { return QVariant::fromValue(v); }
    static Timestamp fromVariant(const QVariant &v) { return {dateMicroseconds(v)}; }
};
template<>
struct ValueTraits<QByteArray> {
    static constexpr AttributeType type = AttributeType::Data;
    static constexpr bool optional = false;
    static QVariant toVariant(const QByteArray &v) { return QVariant(v); }
    static QByteArray fromVariant(const QVariant &v) { return v.toByteArray(); }
};
template<class V>
struct ValueTraits<std::optional<V>> {
    static constexpr AttributeType type = ValueTraits<V>::type;
    static constexpr bool optional = true;
    static QVariant toVariant(const std::optional<V> &v) { return v ? ValueTraits<V>::toVariant(*v) : QVariant(); }
    static std::optional<V> fromVariant(const QVariant &v)
    {
        if (!v.isValid())
            return std::nullopt;
        return ValueTraits<V>::fromVariant(v);
    }
};

// Describes a member `member` of model class M as the attribute `name`.
template<class M, class V>
AttributeDescription attribute(QString name, V M::*member)
{
    AttributeDescription a;
    a.name = std::move(name);
    a.type = ValueTraits<V>::type;
    a.optional = ValueTraits<V>::optional;
    a.read = [member](const PersistentModel &m) { return ValueTraits<V>::toVariant(static_cast<const M &>(m).*member); };
    a.write = [member](PersistentModel &m, const QVariant &v) { static_cast<M &>(m).*member = ValueTraits<V>::fromVariant(v); };
    return a;
}

// The same, for a field with an initial value that the table records.
template<class M, class V>
AttributeDescription attribute(QString name, V M::*member, const V &initial)
{
    AttributeDescription a = attribute(std::move(name), member);
    a.hasDefault = true;
    a.defaultValue = ValueTraits<V>::toVariant(initial);
    return a;
}

} // namespace kippet::store

