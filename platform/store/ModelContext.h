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
class Statement;

// The values of one new row, as NewRows binds them: every stored attribute
// (by its index in the entity's attributes) and every to-one relationship
// (by its index in the entity's to-one list) must be given.
class RowValues {
public:
    void setText(int attribute, const QString &value);
    void setTimestamp(int attribute, Timestamp value);
    void setNull(int attribute);
    // Any stored value, as an object's attribute holds it (see Statement::bindValue).
    void setValue(int attribute, const QVariant &value);
    // The target must be in the context (inserted or stored), or null.
    void setToOne(int relationship, const PersistentModel *target);

private:
    friend class ModelContext;
    RowValues(Statement &statement, const EntityDescription &entity);

    Statement &m_statement;
    std::vector<int> m_parameters; // per attribute, its parameter; 0 for an external one
    int m_firstToOne = 0;
    // Per to-one relationship, the targets in memory that rows point at.
    std::vector<QSet<const PersistentModel *>> m_targets;
    std::vector<const PersistentModel *> m_lastTarget;
};

// Rows of one entity that a save writes without an object for each: for an
// import of many thousands of rows, where building, tracking and binding an
// object per row would cost more than SQLite's inserts themselves.
struct NewRows {
    const EntityDescription *entity = nullptr;
    qsizetype count = 0;
    // Gives row i (0 ≤ i < count, in order) its values.
    std::function<void(qsizetype, RowValues &)> bind;
};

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

    // Counts on a worker thread, over a connection of its own, the stored
    // rows that fetchCount() counts for the descriptor, and keeps that count
    // for fetchCount() as if it had counted them itself, so that a later
    // fetchCount() does not wait for SQLite; `kept` then runs on this thread.
    // A count that a save overtakes is dropped. Nothing is counted for a
    // library in memory, while the entity has unsaved changes or deletions,
    // or when the count is kept or being counted already.
    void countInBackground(const EntityDescription &entity, const FetchDescriptor &descriptor,
                           std::function<void()> kept = {});
    template<class T>
    void countInBackground(const FetchDescriptor &descriptor, std::function<void()> kept = {})
    {
        countInBackground(T::entityDescription(), descriptor, std::move(kept));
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
    // The same, writing the new rows too, after the inserted objects and in
    // the same transaction; they get row ids in their order, after those of
    // every object inserted before. The rows have no object in memory: a
    // fetch reads them once the save succeeded (they are not seen before),
    // and a related object in memory whose list they join reads that list
    // again and is told it changed. On failure none of them is written.
    // An external attribute of such a row stays empty.
    void save(const NewRows &rows);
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
        // Every stored row has its object in `registered`: set by a fetch of
        // every row with nothing unsaved, kept by this context's own saves,
        // ended by new rows written without objects.
        bool allRowsHeld = false;
        // Those objects in row order, as that fetch gave them, until a save
        // adds or removes rows; empty when not known.
        QList<PersistentModel *> heldRows;
        // Counts of stored rows by their query and its values, kept until
        // the next save.
        QHash<QString, qsizetype> storedCounts;
        // Counts made on a worker, by their key, with the save they began after.
        QHash<QString, quint64> countsUnderway;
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
    void writeChanges(const NewRows *rows);
    std::optional<QList<PersistentModel *>> fetchFromLoadedList(const EntityDescription &entity,
                                                                const FetchDescriptor &descriptor);
    void fillInverseLists(const EntityDescription &entity, const QList<PersistentModel *> &all);
    bool fillListFromMemory(const PersistentModel *owner, int index);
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

    // Saves that wrote, so far: a count made on a worker is kept only if
    // none came in between.
    quint64 m_saveGeneration = 0;
    bool m_failNextSave = false;
    QString m_failDescription;
    std::function<void(const EntityDescription &, const FetchDescriptor &)> m_fetchHook;
};

} // namespace kippet::store
