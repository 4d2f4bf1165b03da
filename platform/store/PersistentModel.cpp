/*
 * Keeps one object's links, lists and change bookkeeping in step with its context. A change goes
 * through willWrite or setToOne, which record the old values first, so that a rollback or a
 * discarded change group can bring them back. External attributes, to-one targets and to-many
 * lists are read through the context when first needed and then kept. Setting a to-one link also
 * corrects the loaded inverse lists of the old and the new target.
 */
#include "platform/store/PersistentModel.h"
#include "platform/store/ModelContext.h"

#include <QMetaProperty>

namespace kippet::store {

PersistentModel::PersistentModel(const EntityDescription &entity)
    : m_entity(&entity), m_toOne(size_t(entity.toOne.size())), m_toMany(size_t(entity.toMany.size()))
{
    // Each attribute has one bit in a quint64, so 63 is the highest index that attributeBit can
    // shift by.
    Q_ASSERT(entity.attributes.size() <= 64);
    for (ToManyList &list : m_toMany)
        list.loaded = true; // a new object has no related objects yet
    // With every bit set, faultExternal returns at once: a new object has no stored value to load.
    m_externalLoaded = ~quint64(0);
}

PersistentModel::~PersistentModel() = default;

PersistentIdentifier PersistentModel::persistentModelID() const
{
    return {m_entity->name, m_row};
}

void PersistentModel::willWrite(int index)
{
    // Must come before the flags and saved values below change, because a touch holds them as they
    // were.
    if (m_context && m_context->m_recording)
        m_context->recordTouch(this);
    // Only the first change since the last save takes the snapshot. If a saved "A" becomes "B" and
    // then "C", m_updated stops the second write from replacing "A" with "B".
    if (m_context && (m_state == State::Persisted || m_state == State::Deleted) && !m_updated) {
        m_savedValues.clear();
        m_savedValues.reserve(size_t(m_entity->attributes.size()));
        for (const AttributeDescription &a : m_entity->attributes)
            m_savedValues.push_back(a.read(*this));
        m_savedToOne.clear();
        for (const ToOneLink &link : m_toOne)
            m_savedToOne.push_back(link.row);
        m_updated = true;
        m_context->markUpdated(this);
    }
    // setToOne passes -1 to get the snapshot without marking an attribute. Index 3 sets bit value
    // 8; the loaded bit keeps a later read from fetching the stored value over the new one.
    if (index >= 0) {
        m_written |= attributeBit(index);
        m_externalLoaded |= attributeBit(index);
    }
}

void PersistentModel::faultExternal(int index) const
{
    if (m_externalLoaded & attributeBit(index))
        return;
    if (!m_context || m_state == State::Inserted || m_state == State::Detached) {
        const_cast<PersistentModel *>(this)->m_externalLoaded |= attributeBit(index);
        return;
    }
    m_context->loadExternal(this, index);
}

PersistentModel *PersistentModel::toOne(int index) const
{
    const ToOneLink &link = m_toOne[size_t(index)];
    if (link.object || link.row == 0 || !m_context)
        return link.object;
    try {
        ModelContext::EntityState &target = m_context->stateOf(m_entity->toOne[index].target);
        PersistentModel *object = m_context->objectForRow(target, link.row);
        const_cast<PersistentModel *>(this)->m_toOne[size_t(index)].object = object;
        return object;
    } catch (const PlatformError &) {
        return nullptr; // a read failure shows as no link; the row is kept
    }
}

void PersistentModel::setToOne(int index, PersistentModel *target)
{
    const ToOneDescription &relation = m_entity->toOne[index];
    ToOneLink &link = m_toOne[size_t(index)];
    PersistentModel *old = link.object;
    // Looks only among objects in memory; a target that was never built has no list to correct.
    if (!old && link.row != 0 && m_context)
        old = m_context->stateOf(relation.target).registered.value(link.row);

    // Linking a new object to a stored one brings it into that context (and
    // the other way round).
    if (target && !m_context && target->m_context)
        target->m_context->insert(this);
    // Has to precede the reading of target->m_row below, since the row id is given on insertion.
    if (target && m_context && target->m_context != m_context)
        m_context->insert(target);

    // willWrite records the touch itself; the other branch covers objects that need no new
    // snapshot.
    if (m_context && (m_state == State::Persisted || m_state == State::Deleted) && !m_updated)
        willWrite(-1);
    else if (m_context && m_context->m_recording)
        m_context->recordTouch(this);
    m_toOneWritten = true;
    link.row = target ? target->m_row : 0;
    link.object = target;

    if (old != target) {
        if (old) {
            const int inverse = old->m_entity->toManyIndex(relation.inverse);
            ToManyList &list = old->m_toMany[size_t(inverse)];
            // A list not yet loaded is left alone, as its first read goes through loadToMany.
            if (list.loaded)
                list.items.removeOne(this);
            old->notifyField(relation.inverse);
        }
        if (target) {
            const int inverse = target->m_entity->toManyIndex(relation.inverse);
            ToManyList &list = target->m_toMany[size_t(inverse)];
            if (list.loaded)
                list.items.append(this); // was on no list of the target: old != target
            target->notifyField(relation.inverse);
        }
    }
}

QList<PersistentModel *> PersistentModel::toMany(int index) const
{
    const ToManyList &list = m_toMany[size_t(index)];
    if (!list.loaded && m_context && m_state != State::Removed) {
        try {
            m_context->loadToMany(this, index);
        } catch (const PlatformError &) {
            return {}; // read again on the next access
        }
    }
    return m_toMany[size_t(index)].items;
}

// Finds the notify signal through the property of the same name and runs its slots before
// returning; a name without a property is ignored.
void PersistentModel::notifyField(const QString &name)
{
    const QMetaObject *meta = metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return;
    const QMetaProperty property = meta->property(index);
    if (property.hasNotifySignal())
        property.notifySignal().invoke(this, Qt::DirectConnection);
}

} // namespace kippet::store

#include "moc_PersistentModel.cpp"
