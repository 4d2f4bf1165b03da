#pragma once

// Base of the persistent model classes. A model keeps its stored fields as
// ordinary members, described by its EntityDescription; this base keeps the
// bookkeeping that the context needs: the row id, the state of the object,
// the values as last saved (for rollback), the to-one links and the loaded
// to-many lists.
//
// Models live on the main thread. Once inserted into (or fetched through) a
// context, the context owns them; they stay valid until the context is
// destroyed, also after they were deleted or rolled back.

#include "platform/store/StoreSchema.h"

#include <QList>
#include <QObject>

#include <vector>

namespace kippet::store {

class ModelContext;

// The bit of an attribute in a model's 64-bit attribute sets.
inline quint64 attributeBit(int index)
{
    return quint64(1) << index;
}

// Identifies one stored row: the entity and the row id.
struct PersistentIdentifier {
    QString entity;
    qint64 row = 0;
    friend bool operator==(const PersistentIdentifier &, const PersistentIdentifier &) = default;
};
inline size_t qHash(const PersistentIdentifier &id, size_t seed = 0)
{
    return qHashMulti(seed, id.entity, id.row);
}

class PersistentModel : public QObject {
    Q_OBJECT
public:
    enum class State {
        Detached, // not in any context (new, or discarded by a rollback)
        Inserted, // inserted, not yet saved
        Persisted,
        Deleted, // deleted, not yet saved
        Removed, // deletion saved
    };

    ~PersistentModel() override;

    const EntityDescription &entity() const { return *m_entity; }
    ModelContext *modelContext() const { return m_context; }
    State state() const { return m_state; }
    // The identifier of the row; a row id is given on insertion.
    PersistentIdentifier persistentModelID() const;
    bool hasChanges() const { return m_state == State::Inserted || m_state == State::Deleted || m_updated; }

protected:
    explicit PersistentModel(const EntityDescription &entity);

    // Call before changing attribute `index`; records the saved values the
    // first time an object changes and marks the field written.
    void willWrite(int index);
    // Writes a member, notifying with `signal` also when the value is equal.
    template<class Self, class V>
    void writeField(int index, V &member, V value, void (Self::*signal)())
    {
        willWrite(index);
        member = std::move(value);
        Q_EMIT(static_cast<Self *>(this)->*signal)();
    }
    // Loads an external attribute on its first read.
    void faultExternal(int index) const;

    PersistentModel *toOne(int index) const;
    void setToOne(int index, PersistentModel *target);
    QList<PersistentModel *> toMany(int index) const;

    template<class T>
    static QList<T *> castList(const QList<PersistentModel *> &list)
    {
        QList<T *> out;
        out.reserve(list.size());
        for (PersistentModel *m : list)
            out.append(static_cast<T *>(m));
        return out;
    }

private:
    friend class ModelContext;

    struct ToOneLink {
        qint64 row = 0;                      // 0: none
        PersistentModel *object = nullptr;   // resolved target, when known
    };
    struct ToManyList {
        bool loaded = false;
        QList<PersistentModel *> items;
    };

    void notifyField(const QString &name);

    const EntityDescription *m_entity;
    ModelContext *m_context = nullptr;
    State m_state = State::Detached;
    qint64 m_row = 0;
    bool m_updated = false;
    quint64 m_written = 0;          // attributes written since the last save
    quint64 m_externalLoaded = 0;   // external attributes read from the store
    bool m_toOneWritten = false;
    std::vector<QVariant> m_savedValues; // attributes as saved, once changed
    std::vector<qint64> m_savedToOne;
    std::vector<ToOneLink> m_toOne;
    mutable std::vector<ToManyList> m_toMany;
};

} // namespace kippet::store
