/*
 * Looks up attributes, relationships and entities by name with linear searches, and brings both
 * stored date types to microseconds.
 */
#include "platform/store/StoreSchema.h"

namespace kippet::store {

qint64 dateMicroseconds(const QVariant &value)
{
    // A Timestamp keeps its microseconds, while a QDateTime is exact to the millisecond: 1500 ms
    // gives 1500000. An invalid date gives 0.
    if (value.metaType() == QMetaType::fromType<Timestamp>())
        return value.value<Timestamp>().microseconds;
    return Timestamp::fromDateTime(value.toDateTime()).microseconds;
}

int EntityDescription::attributeIndex(QStringView attribute) const
{
    for (int i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == attribute)
            return i;
    }
    return -1;
}

int EntityDescription::toOneIndex(QStringView relationship) const
{
    for (int i = 0; i < toOne.size(); ++i) {
        if (toOne[i].name == relationship)
            return i;
    }
    return -1;
}

int EntityDescription::toManyIndex(QStringView relationship) const
{
    for (int i = 0; i < toMany.size(); ++i) {
        if (toMany[i].name == relationship)
            return i;
    }
    return -1;
}

const EntityDescription *Schema::entity(QStringView name) const
{
    for (const EntityDescription *e : entities) {
        if (e->name == name)
            return e;
    }
    return nullptr;
}

// Compares pointers, not names, so a copy of a description is not found and gives -1.
int Schema::indexOf(const EntityDescription *entity) const
{
    return int(entities.indexOf(entity));
}

} // namespace kippet::store
