#pragma once

// The result of a fetch kept up to date for a view: after every save or
// rollback of its context that touched the entity, the fetch runs again and
// resultsChanged() is emitted when the list of objects differs.

#include "platform/store/ModelContext.h"

#include <QObject>
#include <QPointer>

namespace kippet::store {

class LiveQuery : public QObject {
    Q_OBJECT
public:
    LiveQuery(ModelContext *context, const EntityDescription &entity, FetchDescriptor descriptor, QObject *parent = nullptr);

    const QList<PersistentModel *> &results() const { return m_results; }
    template<class T>
    QList<T *> resultsAs() const
    {
        QList<T *> out;
        for (PersistentModel *m : m_results)
            out.append(static_cast<T *>(m));
        return out;
    }
    // The error of the last fetch, empty when it succeeded.
    const QString &errorDescription() const { return m_error; }

    // Runs the fetch again now.
    void refresh();

Q_SIGNALS:
    void resultsChanged();

private:
    void contextChanged(const QSet<QString> &entities);

    QPointer<ModelContext> m_context;
    const EntityDescription *m_entity;
    FetchDescriptor m_descriptor;
    QList<PersistentModel *> m_results;
    QString m_error;
};

} // namespace kippet::store
