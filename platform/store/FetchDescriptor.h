#pragma once

// What a fetch asks for: a condition on stored fields, a sort order and an
// optional window (offset and limit). Conditions become SQL with bound
// parameters and are also evaluated on objects with unsaved changes, so a
// fetch sees the context as it is in memory.

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace kippet::store {

class PersistentModel;

class Predicate {
public:
    enum class Kind { True, Equals, In, IsNull, IsNotNull, RelatedTo, And };

    // Matches every row.
    Predicate() = default;

    // `field` equals `value`; an invalid QVariant value matches none (NULL).
    static Predicate equals(QString field, QVariant value);
    // `field` is one of `values`.
    static Predicate in(QString field, QVariantList values);
    static Predicate isNull(QString field);
    static Predicate isNotNull(QString field);
    // The to-one relationship `relationship` points at `object` (nullptr:
    // points nowhere).
    static Predicate relatedTo(QString relationship, const PersistentModel *object);
    // Every one of the parts holds.
    static Predicate all(QList<Predicate> parts);

    Kind kind() const { return m_kind; }
    const QString &field() const { return m_field; }
    const QVariant &value() const { return m_value; }
    const QVariantList &values() const { return m_values; }
    const PersistentModel *object() const { return m_object; }
    const QList<Predicate> &parts() const { return m_parts; }

private:
    Kind m_kind = Kind::True;
    QString m_field;
    QVariant m_value;
    QVariantList m_values;
    const PersistentModel *m_object = nullptr;
    QList<Predicate> m_parts;
};

struct SortDescriptor {
    QString field;
    bool ascending = true;
};

struct FetchDescriptor {
    Predicate predicate;
    QList<SortDescriptor> sortBy; // ties end in row order
    int fetchOffset = 0;
    std::optional<int> fetchLimit;
};

} // namespace kippet::store
