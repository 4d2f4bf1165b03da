#include "platform/store/LiveQuery.h"

namespace kippet::store {

LiveQuery::LiveQuery(ModelContext *context, const EntityDescription &entity, FetchDescriptor descriptor, QObject *parent)
    : QObject(parent), m_context(context), m_entity(&entity), m_descriptor(std::move(descriptor))
{
    connect(context, &ModelContext::didSave, this, &LiveQuery::contextChanged);
    connect(context, &ModelContext::didRollback, this, &LiveQuery::contextChanged);
    refresh();
}

void LiveQuery::refresh()
{
    if (!m_context)
        return;
    QList<PersistentModel *> results;
    try {
        results = m_context->fetch(*m_entity, m_descriptor);
        m_error.clear();
    } catch (const PlatformError &error) {
        m_error = error.description();
        return; // keep the last good results
    }
    if (results != m_results) {
        m_results = results;
        Q_EMIT resultsChanged();
    }
}

void LiveQuery::contextChanged(const QSet<QString> &entities)
{
    // A query that sorts or filters on a field of its own entity is affected
    // only by changes of that entity.
    if (entities.contains(m_entity->name))
        refresh();
}

} // namespace kippet::store

#include "moc_LiveQuery.cpp"
