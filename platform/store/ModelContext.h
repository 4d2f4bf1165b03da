#pragma once

// The working set of a library: one object per stored row (identity map),
// inserts, fetches, deletions with their cascades, and saving or discarding
// everything that changed since the last save. Main thread only.
//
// Errors are thrown as kippet::PlatformError in the store domain.

#include "platform/PlatformError.h"
#include "platform/store/FetchDescriptor.h"
#include "platform/store/PersistentModel.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kippet::store {

class Database;

// Codes of PlatformError::storeDomain.
enum StoreErrorCode : int {
    storeOpenFailed = 1,
    storeNotALibrary = 2,
    storeDamaged = 3,
    storeIncompatibleSchema = 4,
    storeQueryFailed = 5,
    storeSaveFailed = 6,
    storeInUse = 7, // locked by another program beyond the busy time-out
};

class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    const Schema &schema() const { return m_schema; }

    // Adds a new object; the context takes ownership. Inserting an object
    // that is already in this context does nothing.
    void insert(PersistentModel *object);

    // Objects of `entity` that match, as the context holds them now
    // (unsaved inserts, changes and deletions included). Throws.
    QList<PersistentModel *> fetch(const EntityDescription &entity, const FetchDescriptor &descriptor);
    template<class T>
    QList<T *> fetch(const FetchDescriptor &descriptor = {})
    {
        const QList<PersistentModel *> found = fetch(T::entityDescription(), descriptor);
        QList<T *> out;
        out.reserve(found.size());
        for (PersistentModel *m : found)
            out.append(static_cast<T *>(m));
        return out;
    }

    // How many objects fetch() would return for the descriptor (its sort
    // order aside), counted in SQL without building the stored objects.
    // Throws like fetch().
    qsizetype fetchCount(const EntityDescription &entity, const FetchDescriptor &descriptor);
    template<class T>
    qsizetype fetchCount(const FetchDescriptor &descriptor = {})
    {
        return fetchCount(T::entityDescription(), descriptor);
    }

    // Marks the object deleted, and with it every object that a cascading
    // relationship holds; they leave their inverse lists at once. Throws
    // when the cascade cannot be read.
    void deleteObject(PersistentModel *object);

    bool hasChanges() const;

    // Writes every change since the last save in one transaction. On failure
    // nothing is written, the changes stay in the context and the error is
    // thrown.
    void save();
    // Discards every unsaved change: inserted objects leave the context,
    // changed ones get their saved values back, deleted ones return.
    void rollback();

    // A change group records every change made from now on, so that exactly
    // those changes can be undone together while other unsaved changes of
    // the context stay. A successful save ends the group (its changes are
    // then stored). Groups do not nest.
    void beginChangeGroup();
    // Keeps the changes and stops recording.
    void endChangeGroup();
    // Undoes every change made since beginChangeGroup(): objects inserted
    // since then leave the context, changed and deleted ones get back what
    // they held at the start of the group.
    void discardChangeGroup();

    // Test switches: the next save fails after writing (and undoes its
    // transaction); the hook runs before every fetch and may throw to make
    // that fetch fail.
    void failNextSaveForTesting(QString description = {});
    void setFetchHookForTesting(std::function<void(const EntityDescription &, const FetchDescriptor &)> hook);

Q_SIGNALS:
    // After a save that wrote rows, with the names of the entities written.
    void didSave(const QSet<QString> &entities);
    // After a rollback that discarded changes.
    void didRollback(const QSet<QString> &entities);

private:
    friend class ModelContainer;
    friend class PersistentModel;

    ModelContext(std::shared_ptr<Database> db, Schema schema, QObject *parent);

    struct EntityState {
        const EntityDescription *entity = nullptr;
        QString table;
        QHash<qint64, PersistentModel *> registered;
        QSet<PersistentModel *> inserted;
        QSet<PersistentModel *> updated;
        QSet<PersistentModel *> deleted;
        // Rows deleted set-wise with the object they belonged to, never built:
        // per to-one relationship, the rows of the deleted targets. A stored
        // row that points at one of them and has no object in memory is
        // deleted with it.
        std::vector<QSet<qint64>> dropped;
        qint64 lastRow = 0;
        bool hasDropped() const
        {
            return std::any_of(dropped.begin(), dropped.end(), [](const QSet<qint64> &rows) { return !rows.isEmpty(); });
        }
        bool hasPending() const { return !inserted.isEmpty() || !updated.isEmpty() || !deleted.isEmpty() || hasDropped(); }
    };

    EntityState &stateOf(const EntityDescription &entity);
    EntityState &stateOf(QStringView entityName);
    void adopt(PersistentModel *object, EntityState &state);
    PersistentModel *materialize(EntityState &state, qint64 row, const QVariantList &values);
    PersistentModel *objectForRow(EntityState &state, qint64 row);
    void markUpdated(PersistentModel *object);
    void recordTouch(PersistentModel *object);
    void unloadLists(QList<std::pair<PersistentModel *, QStringList>> &notifications);
    void loadToMany(const PersistentModel *owner, int index);
    bool dropsSetWise(const PersistentModel *owner, int index);
    void preloadCascade(PersistentModel *object);
    std::optional<QList<PersistentModel *>> fetchFromLoadedList(const EntityDescription &entity,
                                                                const FetchDescriptor &descriptor);
    void fillInverseLists(const EntityDescription &entity, const QList<PersistentModel *> &all);
    void loadExternal(const PersistentModel *object, int index);
    bool matches(const PersistentModel *object, const Predicate &predicate) const;

    std::shared_ptr<Database> m_db;
    Schema m_schema;
    std::vector<EntityState> m_states;
    struct Touch {
        PersistentModel::State state;
        bool updated;
        quint64 written;
        quint64 externalLoaded;
        bool toOneWritten;
        std::vector<QVariant> savedValues;
        std::vector<qint64> savedToOne;
        std::vector<QVariant> values;
        std::vector<qint64> links;
    };
    bool m_recording = false;
    QHash<PersistentModel *, Touch> m_touches;
    QSet<PersistentModel *> m_newInGroup; // touched first as new: nothing to keep
    QList<PersistentModel *> m_touchOrder;
    struct DroppedTouch {
        EntityState *state;
        int relationship;
        qint64 row;
    };
    std::vector<DroppedTouch> m_droppedTouches;

    bool m_failNextSave = false;
    QString m_failDescription;
    std::function<void(const EntityDescription &, const FetchDescriptor &)> m_fetchHook;
};

} // namespace kippet::store
