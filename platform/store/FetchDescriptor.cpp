/*
 * Builds the conditions of a fetch: each function starts from a default Predicate and sets the
 * kind and only the members that go with it.
 */
#include "platform/store/FetchDescriptor.h"

namespace kippet::store {

Predicate Predicate::equals(QString field, QVariant value)
{
    Predicate p;
    p.m_kind = Kind::Equals;
    p.m_field = std::move(field);
    p.m_value = std::move(value);
    return p;
}

Predicate Predicate::in(QString field, QVariantList values)
{
    Predicate p;
    p.m_kind = Kind::In;
    p.m_field = std::move(field);
    p.m_values = std::move(values);
    return p;
}

Predicate Predicate::isNull(QString field)
{
    Predicate p;
    p.m_kind = Kind::IsNull;
    p.m_field = std::move(field);
    return p;
}

Predicate Predicate::isNotNull(QString field)
{
    Predicate p;
    p.m_kind = Kind::IsNotNull;
    p.m_field = std::move(field);
    return p;
}

// Only the pointer is stored, so the object must live as long as the predicate is used. A null
// pointer keeps the kind RelatedTo.
Predicate Predicate::relatedTo(QString relationship, const PersistentModel *object)
{
    Predicate p;
    p.m_kind = Kind::RelatedTo;
    p.m_field = std::move(relationship);
    p.m_object = object;
    return p;
}

Predicate Predicate::all(QList<Predicate> parts)
{
    Predicate p;
    p.m_kind = Kind::And;
    p.m_parts = std::move(parts);
    return p;
}

} // namespace kippet::store
