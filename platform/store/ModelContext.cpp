/*
 * Keeps one object in memory for a stored row and turns fetches, edits and deletions of such
 * objects into SQLite statements. Each entity has its own state: an identity map from row id to
 * object, the sets of inserted, updated and deleted objects, and the rows of deleted targets whose
 * dependents go unread. A fetch or count runs SQL on the stored rows and then corrects the answer
 * with those unsaved changes. Saving writes the changes in one transaction and moves the objects
 * to their new states only after the commit. Rolling back returns to the last save, while
 * discarding a change group returns to the moment the group began; a save or a rollback ends the
 * group.
 */
#include "platform/store/ModelContext.h"
#include "platform/store/Database.h"
#include "platform/store/StoreSql.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>

namespace kippet::store {

namespace {

// Row ids per DELETE statement, well below SQLite's parameter limit.
constexpr qsizetype deleteChunk = 500;

// Errors in building or checking a query carry storeQueryFailed, which sets them apart from a
// failed save: writeChanges() reports its failures as storeSaveFailed.
PlatformError queryError(const QString &text)
{
    return PlatformError(PlatformError::storeDomain, storeQueryFailed, text);
}

// Decodes one column by the type the schema declares, not by what SQLite happens to hold. NULL
// becomes an invalid QVariant, the sign for "no value" that sameValue(), compareValues() and
// matches() all test for, so it stays distinct from 0, false or empty text.
QVariant columnValue(const Statement &stmt, int column, AttributeType type)
{
    if (stmt.columnIsNull(column))
        return {};
    switch (type) {
    case AttributeType::Text:
        return stmt.columnText(column);
    case AttributeType::Integer:
        return QVariant::fromValue(stmt.columnInt(column));
    case AttributeType::Double:
        return stmt.columnDouble(column);
    case AttributeType::Bool:
        return stmt.columnInt(column) != 0;
    case AttributeType::Date:
        // Milliseconds since 1970; a REAL carries microseconds as its fraction.
        if (stmt.columnIsReal(column))
            return QVariant::fromValue(Timestamp{qRound64(stmt.columnDouble(column) * 1000.0)});
        // The factor turns milliseconds into microseconds: a stored integer 1500 becomes
        // Timestamp{1500000}, while a REAL 1500.25 becomes 1500250 by the branch above.
        return QVariant::fromValue(Timestamp{stmt.columnInt(column) * 1000});
    case AttributeType::Data:
        return stmt.columnBlob(column);
    }
    return {};
}

// Decides equality for values in memory where SQL would decide it for stored ones. Two missing
// values count as equal, in step with WhereBuilder, which turns a comparison with a missing value
// into IS NULL. Both sides are converted to the attribute's type first, so an int in a predicate
// equals a qint64 in the object.
bool sameValue(AttributeType type, const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    switch (type) {
    case AttributeType::Text:
        return a.toString() == b.toString();
    case AttributeType::Integer:
        return a.toLongLong() == b.toLongLong();
    case AttributeType::Double:
        return a.toDouble() == b.toDouble();
    case AttributeType::Bool:
        return a.toBool() == b.toBool();
    case AttributeType::Date:
        return dateMicroseconds(a) == dateMicroseconds(b);
    case AttributeType::Data:
        return a.toByteArray() == b.toByteArray();
    }
    return false;
}

// Negative, zero or positive like a comparison; none sorts first.
int compareValues(AttributeType type, const QVariant &a, const QVariant &b)
{
    // With one value missing the result is 0 - 1 = -1 or 1 - 0 = 1, with both missing 0. This is
    // the place SQLite gives NULL in an ascending order, so sorting in memory and in SQL agree.
    if (!a.isValid() || !b.isValid())
        return int(a.isValid()) - int(b.isValid());
    // Compares rather than subtracts, because the difference of two distant 64-bit integers could
    // overflow and turn the order round.
    auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (type) {
    case AttributeType::Text:
        return order(a.toString().toUtf8(), b.toString().toUtf8()); // byte order, as SQLite sorts
    case AttributeType::Integer:
        return order(a.toLongLong(), b.toLongLong());
    case AttributeType::Double:
        return order(a.toDouble(), b.toDouble());
    case AttributeType::Bool:
        return order(int(a.toBool()), int(b.toBool()));
    case AttributeType::Date:
        return order(dateMicroseconds(a), dateMicroseconds(b));
    case AttributeType::Data:
        return order(a.toByteArray(), b.toByteArray());
    }
    return 0;
}

// One result row, held after its statement has moved on, so that objects are made only once the
// reading is over. The values stand in the order of the entity's attributes and then its to-one
// relationships; materialize() walks them in that same order.
struct Row {
    qint64 row = 0;
    QVariantList values; // attributes (non-external) then to-one rows; empty for a known row
};

// The rows of a statement. A row whose object the identity map already
// holds is not decoded: the object in memory is the row. A row without an
// object that points at a target in `dropped` is left out: it was deleted
// set-wise, unsaved.
QList<Row> readRows(Statement &stmt, const EntityDescription &entity, const QHash<qint64, PersistentModel *> &known,
                    const std::vector<QSet<qint64>> &dropped)
{
    QList<Row> rows;
    while (stmt.step()) {
        Row row;
        row.row = stmt.columnInt(0);
        if (known.contains(row.row)) {
            // The entry carries no values, so a caller has to look the row up in the identity map
            // before it turns to materialize().
            rows.append(std::move(row));
            continue;
        }
        row.values.reserve(entity.attributes.size() + entity.toOne.size());
        // Column 0 is the row id. External attributes have no column here, so the counter moves on
        // just for the others: with attributes A, B (external) and C, A is read from column 1, C
        // from column 2 and the first relationship from column 3.
        int column = 1;
        for (const AttributeDescription &a : entity.attributes) {
            if (!a.external)
                row.values.append(columnValue(stmt, column++, a.type));
        }
        bool gone = false;
        // The column advances in the loop header, so that the early continue for a NULL link still
        // moves on to the next relationship's column.
        for (int i = 0; i < entity.toOne.size(); ++i, ++column) {
            if (stmt.columnIsNull(column)) {
                row.values.append(QVariant());
                continue;
            }
            const qint64 target = stmt.columnInt(column);
            // The dropped sets run parallel to entity.toOne, one set of target rows per
            // relationship. A single dropped target is enough to leave the row out.
            gone = gone || dropped[size_t(i)].contains(target);
            row.values.append(QVariant::fromValue(target));
        }
        if (!gone)
            rows.append(std::move(row));
    }
    return rows;
}

// The attributes a fetch sorts by (index, ascending); throws for a field
// that is not stored in the row.
QList<std::pair<int, bool>> sortFields(const EntityDescription &entity, const FetchDescriptor &descriptor)
{
    QList<std::pair<int, bool>> sorts;
    for (const SortDescriptor &s : descriptor.sortBy) {
        const int index = entity.attributeIndex(s.field);
        if (index < 0 || entity.attributes[index].external)
            throw queryError(QStringLiteral("%1 has no stored field %2.").arg(entity.name, s.field));
        sorts.append({index, s.ascending});
    }
    return sorts;
}

// Sorts objects that are in row order by the fields; ties keep row order.
void sortByFields(QList<PersistentModel *> &objects, const EntityDescription &entity,
                  const QList<std::pair<int, bool>> &sorts)
{
    if (sorts.isEmpty())
        return;
    // The sort has to be stable: objects that are equal in all fields return false below and keep
    // the row order they came in, which is the order SQL gives through its last sort key. Values
    // are read from the objects, so unsaved edits count.
    std::stable_sort(objects.begin(), objects.end(), [&](const PersistentModel *a, const PersistentModel *b) {
        for (const auto &[index, ascending] : sorts) {
            const AttributeDescription &attr = entity.attributes[index];
            // The first field that differs decides, and a descending field turns just its own
            // comparison round.
            const int c = compareValues(attr.type, attr.read(*a), attr.read(*b));
            if (c != 0)
                return ascending ? c < 0 : c > 0;
        }
        return false;
    });
}

// The fetch's window (offset and limit) of the objects.
QList<PersistentModel *> window(QList<PersistentModel *> objects, const FetchDescriptor &descriptor)
{
    // Offset and limit are clamped, so out-of-range values give a shorter or empty list. Of 10
    // objects, offset 8 with limit 5 yields the last 2; offset 12 becomes 10 and yields none; a
    // negative offset counts as 0 and a negative limit as 0 objects.
    const qsizetype offset = qMin<qsizetype>(qMax(0, descriptor.fetchOffset), objects.size());
    qsizetype count = objects.size() - offset;
    if (descriptor.fetchLimit)
        count = qMin<qsizetype>(count, qMax(0, *descriptor.fetchLimit));
    // The whole list is handed back as it is, which keeps its data shared instead of copying the
    // elements.
    if (offset == 0 && count == objects.size())
        return objects;
    return objects.mid(offset, count);
}

// The order of this list is a contract with readRows(): the row id first, then the attributes
// stored in the row, then the to-one relationships.
QString selectColumns(const EntityDescription &entity)
{
    QStringList columns;
    for (const QString &c : sql::rowColumns(entity))
        columns.append(sql::quoted(c));
    return columns.join(QStringLiteral(", "));
}

} // namespace

ModelContext::ModelContext(std::shared_ptr<Database> db, Schema schema, QObject *parent)
    : QObject(parent), m_db(std::move(db)), m_schema(std::move(schema))
{
    // The states get their full number up front. deleteObject() and the records of a change group
    // keep pointers to them, which would dangle if the vector grew later.
    m_states.resize(size_t(m_schema.entities.size()));
    for (int i = 0; i < m_schema.entities.size(); ++i) {
        EntityState &state = m_states[size_t(i)];
        state.entity = m_schema.entities[i];
        state.table = sql::quoted(state.entity->name);
        state.dropped.resize(size_t(state.entity->toOne.size()));
        // The highest row id is read once; from then on insert() and save(rows) number new rows in
        // memory. That gives an object its id before anything is written, so unsaved objects can
        // already point at one another by row.
        auto stmt = m_db->prepare(QStringLiteral("SELECT MAX(%1) FROM %2").arg(sql::quoted(sql::rowColumn), state.table));
        if (stmt->step())
            state.lastRow = stmt->columnInt(0);
    }
}

ModelContext::~ModelContext()
{
    // Objects are children of the context and go with it.
}

// Tries the address first, the quick and usual match, and falls back to the name for a description
// that is a different instance of the same entity. An entity the schema lacks ends in a
// PlatformError from the overload by name.
ModelContext::EntityState &ModelContext::stateOf(const EntityDescription &entity)
{
    for (EntityState &state : m_states) {
        if (state.entity == &entity)
            return state;
    }
    return stateOf(QStringView(entity.name));
}

ModelContext::EntityState &ModelContext::stateOf(QStringView entityName)
{
    for (EntityState &state : m_states) {
        if (state.entity->name == entityName)
            return state;
    }
    throw queryError(QStringLiteral("The library has no entity %1.").arg(entityName));
}

// Takes a detached object, and whatever it reaches through its links and lists, into the context
// as unsaved. Nothing is written here. The object gets its state before its links are followed,
// and an object already in this context returns at once, so two objects that point at each other
// do not recurse without end. An object deleted but not yet saved is left as it is, too.
void ModelContext::insert(PersistentModel *object)
{
    if (!object || (object->m_context == this && object->m_state != PersistentModel::State::Detached))
        return;
    EntityState &state = stateOf(object->entity());
    // Must run before the state changes below: recordTouch() recognises an object that is new in
    // the group by its Detached state.
    if (m_recording)
        recordTouch(object);
    object->setParent(this);
    object->m_context = this;
    object->m_state = PersistentModel::State::Inserted;
    // With a highest row of 41 the object becomes row 42. The counter is not turned back when the
    // object leaves again by a rollback, so the id is skipped, not given to another object.
    object->m_row = ++state.lastRow;
    object->m_updated = false;
    // Marks each external attribute as loaded, because there is no stored row yet from which one
    // could be read.
    object->m_externalLoaded = ~quint64(0);
    state.registered.insert(object->m_row, object);
    state.inserted.insert(object);

    for (PersistentModel::ToOneLink &link : object->m_toOne) {
        if (!link.object)
            continue;
        if (link.object->m_context != this || link.object->m_state == PersistentModel::State::Detached)
            insert(link.object);
        // Read only after the target has been inserted, since a target new to this context gets
        // its row id in that call.
        link.row = link.object->m_row;
    }
    for (PersistentModel::ToManyList &list : object->m_toMany) {
        // No stored row can point at an id that was just handed out, so a list not yet loaded is
        // known to be empty and needs no query.
        if (!list.loaded)
            list = {true, {}};
        for (PersistentModel *item : std::as_const(list.items)) {
            if (item->m_context != this || item->m_state == PersistentModel::State::Detached)
                insert(item);
        }
    }
}

// Puts the object where fetches, counts and writeChanges() look for edits. Which fields changed is
// told by the object's own m_written bits, not by this set. An object that is still Inserted may
// be in it as well: the UPDATE pass skips it, and its INSERT carries the current values.
void ModelContext::markUpdated(PersistentModel *object)
{
    stateOf(object->entity()).updated.insert(object);
}

// Makes the object for a stored row and registers it. The row must not be registered yet, as a
// second object for it would break the identity map, and values must be complete, so the entry
// readRows() gives for a known row cannot be used here.
PersistentModel *ModelContext::materialize(EntityState &state, qint64 row, const QVariantList &values)
{
    PersistentModel *object = state.entity->create();
    object->setParent(this);
    object->m_context = this;
    object->m_state = PersistentModel::State::Persisted;
    object->m_row = row;
    // No external attribute is read with the row; a clear bit means that loadExternal() has still
    // to fetch it.
    object->m_externalLoaded = 0;
    int v = 0;
    for (const AttributeDescription &a : state.entity->attributes) {
        if (!a.external)
            a.write(*object, values[v++]);
    }
    for (PersistentModel::ToOneLink &link : object->m_toOne) {
        // Row 0 stands for "no target" throughout. The target object itself stays unresolved, so
        // materializing one row does not pull in the rows it points at.
        link.row = values[v].isValid() ? values[v].toLongLong() : 0;
        link.object = nullptr;
        ++v;
    }
    // Not loaded is different from loaded and empty: it makes the list be read when it is needed.
    for (PersistentModel::ToManyList &list : object->m_toMany)
        list = {false, {}};
    state.registered.insert(row, object);
    return object;
}

// Asks the identity map first, so a row keeps its one object; an object deleted but not yet saved
// is still in the map and is returned as well. Null means that the store has no such row, or that
// the row points at a target whose dependents were dropped.
PersistentModel *ModelContext::objectForRow(EntityState &state, qint64 row)
{
    if (PersistentModel *object = state.registered.value(row))
        return object;
    Statement &stmt = m_db->cached(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                       .arg(selectColumns(*state.entity), state.table, sql::quoted(sql::rowColumn)));
    stmt.bindInt(1, row);
    const QList<Row> rows = readRows(stmt, *state.entity, state.registered, state.dropped);
    // The cached statement is shared by its text, so it is released before anything else can ask
    // for the same one.
    stmt.reset();
    if (rows.isEmpty())
        return nullptr;
    return materialize(state, rows.first().row, rows.first().values);
}

namespace {

// Turns a predicate into an SQL condition and, alongside, the values for its question marks. Both
// grow from left to right, so the first entry in params belongs to the first mark. Equals(a, 1)
// And In(b, 2, 3) gives (a = ?) AND (b IN (?,?)), with the names quoted, and params 1, 2, 3. Field
// names are checked against the entity before they enter the text.
struct WhereBuilder {
    const EntityDescription &entity;
    QVariantList params;

    QString build(const Predicate &p)
    {
        switch (p.kind()) {
        case Predicate::Kind::True:
            return QStringLiteral("1");
        case Predicate::Kind::Equals:
            column(p.field(), false);
            // In SQL a comparison with NULL by "=" is not true even for NULL, so a missing value
            // needs IS NULL and adds no parameter.
            if (!p.value().isValid())
                return sql::quoted(p.field()) + QStringLiteral(" IS NULL");
            params.append(p.value());
            return sql::quoted(p.field()) + QStringLiteral(" = ?");
        case Predicate::Kind::In: {
            column(p.field(), false);
            // A constant false, for an empty set contains nothing; matches() comes to the same
            // answer through any_of over no values.
            if (p.values().isEmpty())
                return QStringLiteral("0");
            QStringList marks;
            for (const QVariant &v : p.values()) {
                params.append(v);
                marks.append(QStringLiteral("?"));
            }
            return sql::quoted(p.field()) + QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        case Predicate::Kind::IsNull:
            // Relationships are allowed here because their column holds the target's row id or
            // NULL, so a null test makes sense for them; Equals and In are limited to attributes.
            column(p.field(), true);
            return sql::quoted(p.field()) + QStringLiteral(" IS NULL");
        case Predicate::Kind::IsNotNull:
            column(p.field(), true);
            return sql::quoted(p.field()) + QStringLiteral(" IS NOT NULL");
        case Predicate::Kind::RelatedTo: {
            if (entity.toOneIndex(p.field()) < 0)
                throw queryError(QStringLiteral("%1 has no relationship %2.").arg(entity.name, p.field()));
            // Asking for objects related to nothing means those whose link is empty, which
            // matches() sees as row 0.
            if (!p.object())
                return sql::quoted(p.field()) + QStringLiteral(" IS NULL");
            params.append(QVariant::fromValue(p.object()->persistentModelID().row));
            return sql::quoted(p.field()) + QStringLiteral(" = ?");
        }
        case Predicate::Kind::And: {
            QStringList parts;
            for (const Predicate &part : p.parts())
                parts.append(QLatin1Char('(') + build(part) + QLatin1Char(')'));
            // An empty And is true, as all_of over no parts is in matches().
            return parts.isEmpty() ? QStringLiteral("1") : parts.join(QStringLiteral(" AND "));
        }
        }
        return QStringLiteral("1");
    }

    // Throws for a field that has no column in the entity's own table. That includes external
    // attributes: their values live in a table apart, so a condition on the row cannot see them.
    void column(const QString &field, bool relationshipAllowed)
    {
        const int index = entity.attributeIndex(field);
        if (index >= 0 && !entity.attributes[index].external)
            return;
        if (relationshipAllowed && entity.toOneIndex(field) >= 0)
            return;
        throw queryError(QStringLiteral("%1 has no stored field %2.").arg(entity.name, field));
    }
};

} // namespace

// Judges an object by its values in memory, where the SQL condition sees just the stored ones; the
// two must be changed together. Field names are not checked here: fetch() and fetchCount() run
// WhereBuilder over the same predicate first, and it throws for a field whose index would be -1.
bool ModelContext::matches(const PersistentModel *object, const Predicate &p) const
{
    const EntityDescription &entity = object->entity();
    switch (p.kind()) {
    case Predicate::Kind::True:
        return true;
    case Predicate::Kind::Equals: {
        const AttributeDescription &a = entity.attributes[entity.attributeIndex(p.field())];
        return sameValue(a.type, a.read(*object), p.value());
    }
    case Predicate::Kind::In: {
        const AttributeDescription &a = entity.attributes[entity.attributeIndex(p.field())];
        const QVariant value = a.read(*object);
        return std::any_of(p.values().begin(), p.values().end(),
                           [&](const QVariant &v) { return sameValue(a.type, value, v); });
    }
    case Predicate::Kind::IsNull:
    case Predicate::Kind::IsNotNull: {
        bool isNull = false;
        const int attribute = entity.attributeIndex(p.field());
        // Attributes are looked up before relationships, in the same order as
        // WhereBuilder::column(), so both read the same field.
        if (attribute >= 0)
            isNull = !entity.attributes[attribute].read(*object).isValid();
        else
            isNull = object->m_toOne[size_t(entity.toOneIndex(p.field()))].row == 0;
        return p.kind() == Predicate::Kind::IsNull ? isNull : !isNull;
    }
    case Predicate::Kind::RelatedTo: {
        // Rows are compared, not pointers, so a link whose target object has not been resolved yet
        // still matches.
        const qint64 row = object->m_toOne[size_t(entity.toOneIndex(p.field()))].row;
        return p.object() ? row == p.object()->m_row : row == 0;
    }
    case Predicate::Kind::And:
        return std::all_of(p.parts().begin(), p.parts().end(), [&](const Predicate &part) { return matches(object, part); });
    }
    return false;
}

// Answers from a loaded list if it can, otherwise from SQL. With nothing unsaved, SQL also sorts
// and cuts the window. With unsaved changes it just selects, and the merging, sorting and cutting
// happen in memory: a LIMIT 10 in SQL that met three rows deleted in memory would return 7 objects
// although more follow.
QList<PersistentModel *> ModelContext::fetch(const EntityDescription &entity, const FetchDescriptor &descriptor)
{
    // Called before the shortcut below, so a fetch answered without SQL is reported too.
    if (m_fetchHook)
        m_fetchHook(entity, descriptor);
    if (auto fromList = fetchFromLoadedList(entity, descriptor))
        return std::move(*fromList);
    EntityState &state = stateOf(entity);
    WhereBuilder where{*state.entity, {}};
    // Built before any object is matched, since matches() relies on the field checks made here.
    const QString condition = where.build(descriptor.predicate);
    const bool pending = state.hasPending();

    const QList<std::pair<int, bool>> sorts = sortFields(entity, descriptor);

    QString text = QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(selectColumns(entity), state.table, condition);
    if (!pending) {
        QStringList order;
        for (const auto &[index, ascending] : sorts)
            order.append(sql::quoted(entity.attributes[index].name) + (ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
        // The row id as last key makes the order complete: equal rows come in row order, just as
        // the stable sort in memory leaves them.
        order.append(sql::quoted(sql::rowColumn));
        text += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
        // SQLite takes OFFSET only together with LIMIT, and a negative limit means none. An offset
        // of 20 without a limit therefore becomes LIMIT -1 OFFSET 20.
        if (descriptor.fetchLimit || descriptor.fetchOffset > 0)
            text += QStringLiteral(" LIMIT %1 OFFSET %2").arg(descriptor.fetchLimit ? qMax(0, *descriptor.fetchLimit) : -1).arg(qMax(0, descriptor.fetchOffset));
    }

    QList<Row> rows;
    {
        Statement &stmt = m_db->cached(text);
        for (int i = 0; i < where.params.size(); ++i)
            stmt.bindValue(i + 1, where.params[i]);
        // The statement is kept for reuse, so it has to be reset on the way out of an error as
        // well; left in mid-result, it would keep its read of the database open.
        try {
            rows = readRows(stmt, entity, state.registered, state.dropped);
        } catch (...) {
            stmt.reset();
            throw;
        }
        stmt.reset();
    }

    QList<PersistentModel *> result;
    result.reserve(rows.size());
    QSet<PersistentModel *> seen;
    for (const Row &row : std::as_const(rows)) {
        PersistentModel *object = state.registered.value(row.row);
        if (!object)
            object = materialize(state, row.row, row.values);
        if (object->m_state != PersistentModel::State::Persisted)
            continue; // deleted, not yet saved
        // SQL judged this row by its stored values. If an object stored with name "a" now has "b"
        // unsaved, a fetch for "a" drops it here, and a fetch for "b" picks it up through
        // addPending().
        if (object->m_updated && !matches(object, descriptor.predicate))
            continue;
        result.append(object);
        if (pending)
            seen.insert(object);
    }
    if (!pending) {
        // With no condition, sort or window and nothing unsaved, the result is the whole table in
        // row order. That is what fillInverseLists() needs, and it lets fillListFromMemory() build
        // later lists without SQL.
        if (descriptor.predicate.kind() == Predicate::Kind::True && sorts.isEmpty() && !descriptor.fetchLimit
            && descriptor.fetchOffset <= 0) {
            fillInverseLists(entity, result);
            state.allRowsHeld = true;
            state.heldRows = result;
        }
        return result;
    }

    // Adds objects whose stored row did not match or does not exist yet. The seen set prevents a
    // second entry for an edited object that SQL already returned, and the state test leaves out
    // one that was edited and then deleted.
    auto addPending = [&](const QSet<PersistentModel *> &set) {
        for (PersistentModel *object : set) {
            if (!seen.contains(object) && (object->m_state == PersistentModel::State::Inserted || object->m_state == PersistentModel::State::Persisted)
                && matches(object, descriptor.predicate)) {
                result.append(object);
                seen.insert(object);
            }
        }
    };
    addPending(state.inserted);
    addPending(state.updated);
    // The pending objects were appended at the end, so row order is restored first: sortByFields()
    // takes it as given for its ties.
    std::sort(result.begin(), result.end(), [](const PersistentModel *a, const PersistentModel *b) { return a->m_row < b->m_row; });
    sortByFields(result, entity, sorts);
    return window(std::move(result), descriptor);
}

// A fetch of the objects related to one object whose list of them is in
// memory: that list is the answer, no SQL needed. None when the list is not
// loaded or the fetch asks for something else.
std::optional<QList<PersistentModel *>> ModelContext::fetchFromLoadedList(const EntityDescription &entity,
                                                                          const FetchDescriptor &descriptor)
{
    const Predicate &predicate = descriptor.predicate;
    // The owner must belong to this context, because its list and row id say nothing about another
    // context's objects.
    if (predicate.kind() != Predicate::Kind::RelatedTo || !predicate.object() || predicate.object()->m_context != this)
        return std::nullopt;
    const int toOne = entity.toOneIndex(predicate.field());
    if (toOne < 0)
        return std::nullopt; // the SQL road reports the unknown relationship
    const PersistentModel *owner = predicate.object();
    const ToOneDescription &relationship = entity.toOne[toOne];
    const int inverse = owner->entity().toManyIndex(relationship.inverse);
    // Makes sure that the to-one link and the owner's list are two ends of one relationship; a
    // list with another source would hold different objects. A deleted owner is left to SQL as
    // well.
    if (owner->entity().name != relationship.target || inverse < 0
        || owner->entity().toMany[inverse].source != entity.name
        || (owner->m_state != PersistentModel::State::Persisted && owner->m_state != PersistentModel::State::Inserted))
        return std::nullopt;
    const PersistentModel::ToManyList &list = owner->m_toMany[size_t(inverse)];
    if (!list.loaded && !fillListFromMemory(owner, inverse))
        return std::nullopt;

    // Checked here too, so that an unknown sort field throws whether or not the list is in memory.
    const QList<std::pair<int, bool>> sorts = sortFields(entity, descriptor);

    // An item counts if it is still alive and its link still leads to this owner; the list alone
    // is not taken as proof.
    auto belongs = [&](const PersistentModel *item) {
        return (item->m_state == PersistentModel::State::Persisted || item->m_state == PersistentModel::State::Inserted)
            && item->m_toOne[size_t(toOne)].row == owner->m_row;
    };
    // The list in row order, as SQL gives it; a list that already is (the
    // usual case) is shared, not copied.
    QList<PersistentModel *> result = list.items;
    // Starting from 0 lets a first item with any positive id pass. Rows 3, 7, 9 are accepted as
    // they stand, while 3, 9, 7 stops at the last item and makes the filtered, sorted copy below.
    qint64 lastRow = 0;
    const bool asStored = std::all_of(result.cbegin(), result.cend(), [&](const PersistentModel *item) {
        const bool inOrder = belongs(item) && item->m_row > lastRow;
        lastRow = item->m_row;
        return inOrder;
    });
    if (!asStored) {
        result.clear();
        for (PersistentModel *item : list.items) {
            if (belongs(item))
                result.append(item);
        }
        std::sort(result.begin(), result.end(), [](const PersistentModel *a, const PersistentModel *b) { return a->m_row < b->m_row; });
    }
    // If there are fields to sort by, QList's copy on write gives the result its own data first,
    // so the owner's list keeps its order.
    sortByFields(result, entity, sorts);
    return window(std::move(result), descriptor);
}

// The stored owner's list `index`, made from the objects in memory when
// every stored row of its entity has one there and nothing is unsaved (the
// objects were fetched before the owner, so no fetch gave it its list).
// False when the list must be read from the store.
bool ModelContext::fillListFromMemory(const PersistentModel *owner, int index)
{
    const ToManyDescription &relation = owner->entity().toMany[index];
    EntityState &source = stateOf(relation.source);
    // Unsaved changes of the source rule this out, as the scan below accepts only stored objects.
    // A new owner is refused as well: insert() has already given it its lists.
    if (!source.allRowsHeld || source.hasPending() || owner->m_state != PersistentModel::State::Persisted)
        return false;
    const int inverse = source.entity->toOneIndex(relation.inverse);
    if (inverse < 0)
        return false;
    QList<PersistentModel *> items;
    // A save that adds or deletes objects clears heldRows but leaves allRowsHeld set. The identity
    // map still has every stored row then, and the slower scan further down serves instead.
    if (!source.heldRows.isEmpty()) {
        // Already in row order, and read in the order the objects were made.
        for (PersistentModel *object : std::as_const(source.heldRows)) {
            if (object->m_state == PersistentModel::State::Persisted && object->m_toOne[size_t(inverse)].row == owner->m_row)
                items.append(object);
        }
        owner->m_toMany[size_t(index)] = {true, std::move(items)};
        return true;
    }
    // Sorted into row order by the keys alone, without going back to the
    // objects.
    std::vector<std::pair<qint64, PersistentModel *>> found;
    // QHash has no useful order, so the matches are collected together with their row ids and
    // sorted afterwards.
    for (auto it = source.registered.cbegin(); it != source.registered.cend(); ++it) {
        PersistentModel *object = it.value();
        if (object->m_state == PersistentModel::State::Persisted && object->m_toOne[size_t(inverse)].row == owner->m_row)
            found.emplace_back(it.key(), object);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    items.reserve(qsizetype(found.size()));
    for (const auto &[row, object] : found)
        items.append(object);
    owner->m_toMany[size_t(index)] = {true, std::move(items)};
    return true;
}

// After a fetch of every stored row of the entity (nothing unsaved, in row
// order): the objects that a related object in memory lists, if it has not
// read that list yet, are all here; give it its list.
void ModelContext::fillInverseLists(const EntityDescription &entity, const QList<PersistentModel *> &all)
{
    // Serves all waiting owners in one pass over the objects instead of one query per owner. For
    // 50 owners and 1,000 objects that is 1,000 hash lookups per relationship and no SQL. Lists
    // that are already loaded are not touched.
    for (int r = 0; r < entity.toOne.size(); ++r) {
        EntityState &target = stateOf(entity.toOne[r].target);
        const int inverse = target.entity->toManyIndex(entity.toOne[r].inverse);
        if (inverse < 0 || target.entity->toMany[inverse].source != entity.name)
            continue;
        QHash<qint64, qsizetype> waiting; // row of the target, index in lists
        std::vector<std::pair<PersistentModel *, QList<PersistentModel *>>> lists;
        for (PersistentModel *owner : std::as_const(target.registered)) {
            if (owner->m_state == PersistentModel::State::Persisted && !owner->m_toMany[size_t(inverse)].loaded) {
                // Stores a position, not a pointer, because the vector may move its elements while
                // it grows.
                waiting.insert(owner->m_row, qsizetype(lists.size()));
                lists.push_back({owner, {}});
            }
        }
        if (lists.empty())
            continue;
        for (PersistentModel *object : all) {
            const qint64 row = object->m_toOne[size_t(r)].row;
            if (row == 0)
                continue;
            const auto at = waiting.constFind(row);
            if (at != waiting.cend())
                lists[size_t(*at)].second.append(object);
        }
        // An owner that no object points at gets a loaded, empty list, which spares it a query
        // later. The others are in row order because the objects were visited in that order.
        for (auto &[owner, items] : lists)
            owner->m_toMany[size_t(inverse)] = {true, std::move(items)};
    }
}

namespace {
// The key a stored count is kept under: the query and its values, or empty
// for values that do not read back as they were bound.
QString storedCountKey(const QString &text, const QVariantList &params)
{
    // Joins the query text with the type and text of each value, set apart by control characters.
    // The type keeps the number 1 and the string "1" from sharing a count. A value of another
    // type, such as a double or a missing one, yields an empty key, which callers take as "do not
    // keep this count".
    QString key = text;
    for (const QVariant &value : params) {
        const int type = value.typeId();
        if (type != QMetaType::LongLong && type != QMetaType::Int && type != QMetaType::QString
            && type != QMetaType::Bool)
            return {};
        key += QChar(0x1f) + QString::number(type) + QChar(0x1e) + value.toString();
    }
    return key;
}
} // namespace

// Counts the stored rows on a pool thread, so that a later fetchCount() with the same predicate
// finds the number ready. The count goes into storedCounts and kept is called after that. If the
// count fails or a save comes in between, nothing is stored and kept is not called. A library
// without a file is left out, since the thread opens a connection of its own by path.
void ModelContext::countInBackground(const EntityDescription &entity, const FetchDescriptor &descriptor,
                                     std::function<void()> kept)
{
    const QString path = m_db->filePath();
    if (path.isEmpty())
        return;
    EntityState &state = stateOf(entity);
    // With changed rows in memory fetchCount() reads row ids and does not use stored counts.
    // Objects that are merely inserted do no harm: they are not in the table, and fetchCount()
    // adds them itself.
    if (!state.updated.isEmpty() || !state.deleted.isEmpty() || state.hasDropped())
        return;
    WhereBuilder where{*state.entity, {}};
    QString text;
    try {
        // The text is part of the key, so it has to equal the COUNT query in fetchCount()
        // character for character; otherwise the prepared number would not be found.
        text = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(state.table, where.build(descriptor.predicate));
    } catch (const PlatformError &) {
        return; // fetchCount() reports it
    }
    const QString key = storedCountKey(text, where.params);
    const quint64 generation = m_saveGeneration;
    // Skips values that give no key, a count already kept, and one under way since the last save.
    // A count begun before that save does not hold back a new one, as its result will be thrown
    // away.
    if (key.isEmpty() || state.storedCounts.contains(key)
        || (state.countsUnderway.contains(key) && state.countsUnderway.value(key) == generation))
        return;
    state.countsUnderway.insert(key, generation);

    auto promise = std::make_shared<QPromise<qsizetype>>();
    // The watcher goes with the context: a count that ends after it is dropped.
    auto *watcher = new QFutureWatcher<qsizetype>(this);
    // With this context as the receiver, the lambda runs in the context's thread, so the entity
    // states are touched from there and not from the pool. The state is looked up again by name,
    // so no reference has to outlive the wait.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, entityName = entity.name, key, generation, kept = std::move(kept)] {
                watcher->deleteLater();
                EntityState &state = stateOf(entityName);
                // A newer count of the same query may have replaced the entry in the meantime;
                // that entry must stay.
                if (state.countsUnderway.value(key) == generation)
                    state.countsUnderway.remove(key);
                const QFuture<qsizetype> future = watcher->future();
                // No result means that the counting failed. A changed generation means that a save
                // came in between, so the number may describe the rows as they were before it.
                if (future.resultCount() == 0 || generation != m_saveGeneration)
                    return;
                state.storedCounts.insert(key, future.result());
                if (kept)
                    kept();
            });
    watcher->setFuture(promise->future());
    promise->start();
    // The task holds copies and the shared promise, not this context, which may be destroyed while
    // the count is running.
    QThreadPool::globalInstance()->start([promise, path, text, params = where.params] {
        try {
            const std::shared_ptr<Database> db = Database::open(path, false);
            // Makes SQLite refuse any write through this extra connection.
            db->exec(QStringLiteral("PRAGMA query_only = 1"));
            const std::unique_ptr<Statement> stmt = db->prepare(text);
            for (int i = 0; i < params.size(); ++i)
                stmt->bindValue(i + 1, params[i]);
            if (stmt->step())
                promise->addResult(qsizetype(stmt->columnInt(0)));
        } catch (...) {
            // Nothing kept: fetchCount() counts when it is asked.
        }
        // Stands outside the try block so that it also runs after an error. Without it the watcher
        // would not fire, and the key would stay marked as under way.
        promise->finish();
    });
}

// Counts without making objects. Matching stored rows are counted by SQL, then corrected by what
// is unsaved: with 100 stored matches, one of them deleted in memory and two matching inserts, the
// result is 100 - 1 + 2 = 101. The window is applied last, to the corrected number.
qsizetype ModelContext::fetchCount(const EntityDescription &entity, const FetchDescriptor &descriptor)
{
    if (m_fetchHook)
        m_fetchHook(entity, descriptor);
    EntityState &state = stateOf(entity);
    WhereBuilder where{*state.entity, {}};
    const QString condition = where.build(descriptor.predicate);
    // Inserts alone do not count as changed rows: they are not in the table, so a plain COUNT(*)
    // stays right and they are added further down.
    const bool changedRows = !state.updated.isEmpty() || !state.deleted.isEmpty() || state.hasDropped();

    // Stored rows that match; with changed rows in memory, their ids, so
    // that the changed ones are judged by their values in memory.
    qsizetype count = 0;
    QSet<const PersistentModel *> seen;
    {
        // The links are selected after the row id so that rows pointing at a dropped target can be
        // told: relationship i is read from column i + 1.
        QStringList columns{sql::quoted(sql::rowColumn)};
        for (const ToOneDescription &relationship : entity.toOne)
            columns.append(sql::quoted(relationship.name));
        const QString text = changedRows
            ? QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(columns.join(QStringLiteral(", ")), state.table, condition)
            : QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(state.table, condition);
        Statement &stmt = m_db->cached(text);
        for (int i = 0; i < where.params.size(); ++i)
            stmt.bindValue(i + 1, where.params[i]);
        // The stored count of a query with plain values is kept until the
        // next save: a screen and the sidebar that count the same 100,000
        // codes read them once.
        const QString countKey = changedRows ? QString() : storedCountKey(text, where.params);
        try {
            if (!changedRows) {
                // An empty key is treated as a miss, so such a query is counted each time it is
                // asked.
                const auto kept = countKey.isEmpty() ? state.storedCounts.cend() : state.storedCounts.constFind(countKey);
                if (kept != state.storedCounts.cend()) {
                    count = *kept;
                } else {
                    if (stmt.step())
                        count = stmt.columnInt(0);
                    if (!countKey.isEmpty())
                        state.storedCounts.insert(countKey, count);
                }
            } else {
                while (stmt.step()) {
                    const PersistentModel *object = state.registered.value(stmt.columnInt(0));
                    // A row without an object has no edits in memory, so SQL's verdict stands
                    // unless one of its targets was dropped set-wise.
                    if (!object) {
                        bool gone = false;
                        for (int i = 0; i < entity.toOne.size() && !gone; ++i)
                            gone = !stmt.columnIsNull(i + 1) && state.dropped[size_t(i)].contains(stmt.columnInt(i + 1));
                        count += gone ? 0 : 1;
                        continue;
                    }
                    if (object->m_state != PersistentModel::State::Persisted)
                        continue; // deleted, not yet saved
                    if (object->m_updated && !matches(object, descriptor.predicate))
                        continue;
                    ++count;
                    // Remembered so that the pass over the updated objects does not count this one
                    // twice.
                    seen.insert(object);
                }
            }
        } catch (...) {
            stmt.reset();
            throw;
        }
        stmt.reset();
    }
    for (const PersistentModel *object : std::as_const(state.inserted)) {
        if (object->m_state == PersistentModel::State::Inserted && matches(object, descriptor.predicate))
            ++count;
    }
    // Catches edited objects whose stored values did not match but whose present values do.
    for (const PersistentModel *object : std::as_const(state.updated)) {
        if (!seen.contains(object) && object->m_state == PersistentModel::State::Persisted
            && matches(object, descriptor.predicate))
            ++count;
    }
    // The same clamping as in window(), on a number: 30 matches with offset 25 and limit 10 give
    // 5, and an offset past the end gives 0.
    count = qMax<qsizetype>(0, count - qMax(0, descriptor.fetchOffset));
    if (descriptor.fetchLimit)
        count = qMin<qsizetype>(count, qMax(0, *descriptor.fetchLimit));
    return count;
}

// Builds the list from the stored rows that point at the owner, then corrects it by the unsaved
// changes, and marks it loaded. Objects that joined in memory are appended after the stored ones,
// so the list need not be in row order; fetchFromLoadedList() checks for that.
void ModelContext::loadToMany(const PersistentModel *owner, int index)
{
    if (fillListFromMemory(owner, index))
        return;
    const ToManyDescription &relation = owner->entity().toMany[index];
    EntityState &source = stateOf(relation.source);
    const int inverse = source.entity->toOneIndex(relation.inverse);
    QList<PersistentModel *> items;
    QSet<PersistentModel *> seen;
    // A new owner has no stored rows pointing at it, so just the objects in memory can belong to
    // its list.
    if (owner->m_state != PersistentModel::State::Inserted && owner->m_row != 0) {
        Statement &stmt = m_db->cached(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                           .arg(selectColumns(*source.entity), source.table, sql::quoted(relation.inverse)));
        stmt.bindInt(1, owner->m_row);
        QList<Row> rows;
        try {
            rows = readRows(stmt, *source.entity, source.registered, source.dropped);
        } catch (...) {
            stmt.reset();
            throw;
        }
        stmt.reset();
        for (const Row &row : std::as_const(rows)) {
            PersistentModel *object = source.registered.value(row.row);
            if (!object)
                object = materialize(source, row.row, row.values);
            // The stored link led here, but the object in memory may have been deleted or moved to
            // another owner since; its current link decides.
            if (object->m_state == PersistentModel::State::Persisted && object->m_toOne[size_t(inverse)].row == owner->m_row) {
                items.append(object);
                seen.insert(object);
            }
        }
    }
    QList<PersistentModel *> changed;
    for (PersistentModel *object : std::as_const(source.inserted))
        changed.append(object);
    for (PersistentModel *object : std::as_const(source.updated))
        changed.append(object);
    // The sets have no order of their own; sorting by row makes the list the same each time.
    std::sort(changed.begin(), changed.end(), [](auto *a, auto *b) { return a->m_row < b->m_row; });
    for (PersistentModel *object : std::as_const(changed)) {
        if (!seen.contains(object) && object->m_toOne[size_t(inverse)].row == owner->m_row
            && (object->m_state == PersistentModel::State::Inserted || object->m_state == PersistentModel::State::Persisted)) {
            items.append(object);
            seen.insert(object);
        }
    }
    owner->m_toMany[size_t(index)] = {true, items};
}

// Reads one external value when it is first needed. A missing row in the side table means that
// there is no value, and that counts as loaded too. The object is const for the caller because
// filling it in is not an edit: nothing is added to the updated set.
void ModelContext::loadExternal(const PersistentModel *object, int index)
{
    const AttributeDescription &attribute = object->entity().attributes[index];
    Statement &stmt = m_db->cached(QStringLiteral("SELECT value FROM %1 WHERE owner = ?")
                                       .arg(sql::quoted(sql::externalTable(object->entity(), attribute))));
    stmt.bindInt(1, object->m_row);
    QVariant value;
    try {
        if (stmt.step())
            value = stmt.columnBlob(0);
    } catch (const PlatformError &) {
        stmt.reset();
        return; // stays unloaded; read again next time
    }
    stmt.reset();
    auto *mutableObject = const_cast<PersistentModel *>(object);
    attribute.write(*mutableObject, value);
    // Set last, after a successful read, so that a failed one leaves the attribute to be tried
    // again.
    mutableObject->m_externalLoaded |= attributeBit(index);
}

// True when the objects of the stored object's cascading list `index` go
// set-wise with it, without being read: the list is not in memory and they
// hold no lists of their own that would cascade further.
bool ModelContext::dropsSetWise(const PersistentModel *owner, int index)
{
    // Any to-many relationship on the source rules the shortcut out, whatever its delete rule. An
    // owner that is not Persisted is refused, so the question has to be asked before its state
    // changes.
    const ToManyDescription &relation = owner->entity().toMany[index];
    return relation.deleteRule == DeleteRule::Cascade && !owner->m_toMany[size_t(index)].loaded
        && owner->m_state == PersistentModel::State::Persisted && stateOf(relation.source).entity->toMany.isEmpty();
}

// Deletes the object and its cascade in memory; the rows go with the next save. A new object is
// simply forgotten, while a stored one is marked Deleted until then. The state test at the top
// makes a second call on the same object do nothing, which also ends the recursion if a cascade
// leads back to it.
void ModelContext::deleteObject(PersistentModel *object)
{
    if (!object || object->m_context != this)
        return;
    if (object->m_state != PersistentModel::State::Inserted && object->m_state != PersistentModel::State::Persisted)
        return;
    const EntityDescription &entity = object->entity();
    EntityState &state = stateOf(entity);

    // Read the whole cascade first, so a failure leaves nothing half deleted.
    // Lists dropped set-wise are not read: of them, only the objects in
    // memory go one by one.
    preloadCascade(object);
    // These are copies for a reason: each deleted item takes itself out of this object's loaded
    // list while the cascade loop walks through them. There is one entry per to-many relationship,
    // whether it cascades or not, so the indices stay in step.
    QList<QList<PersistentModel *>> cascades;
    std::vector<std::pair<EntityState *, int>> setWise; // source, its to-one back here
    for (int i = 0; i < entity.toMany.size(); ++i) {
        if (!dropsSetWise(object, i)) {
            cascades.append(object->m_toMany[size_t(i)].items);
            continue;
        }
        EntityState &source = stateOf(entity.toMany[i].source);
        const int inverse = source.entity->toOneIndex(entity.toMany[i].inverse);
        QList<PersistentModel *> inMemory;
        // Dependents that have objects still need the full treatment of state, links and lists, so
        // they are picked out of the identity map by their link; the DELETE by column covers the
        // rest unread.
        for (PersistentModel *item : std::as_const(source.registered)) {
            if ((item->m_state == PersistentModel::State::Persisted || item->m_state == PersistentModel::State::Inserted)
                && item->m_toOne[size_t(inverse)].row == object->m_row)
                inMemory.append(item);
        }
        std::sort(inMemory.begin(), inMemory.end(), [](auto *a, auto *b) { return a->m_row < b->m_row; });
        cascades.append(inMemory);
        setWise.push_back({&source, inverse});
    }

    // Runs before the state and the lists change, so the change group records the object as it
    // was.
    if (m_recording)
        recordTouch(object);
    const PersistentModel::State previous = object->m_state;
    // Its row was never written, so it leaves the sets and the map altogether and needs no DELETE.
    if (previous == PersistentModel::State::Inserted) {
        state.inserted.remove(object);
        state.registered.remove(object->m_row);
        object->m_state = PersistentModel::State::Detached;
    } else {
        // It stays in the identity map until the save, so a fetch that still reads its row finds
        // this object and leaves it out.
        object->m_state = PersistentModel::State::Deleted;
        state.deleted.insert(object);
    }
    for (const auto &[source, inverse] : setWise) {
        // From now on readRows() and fetchCount() leave out stored rows that point at this one,
        // and writeChanges() deletes them by that column. The record kept for the group lets
        // discardChangeGroup() take the mark back.
        source->dropped[size_t(inverse)].insert(object->m_row);
        if (m_recording)
            m_droppedTouches.push_back({source, inverse, object->m_row});
    }

    for (int i = 0; i < entity.toMany.size(); ++i) {
        if (entity.toMany[i].deleteRule == DeleteRule::Cascade) {
            for (PersistentModel *item : std::as_const(cascades[i]))
                deleteObject(item);
        }
    }

    // Takes the object out of the loaded lists of the objects it points at, and tells each owner
    // whose list really changed.
    for (int i = 0; i < entity.toOne.size(); ++i) {
        const PersistentModel::ToOneLink &link = object->m_toOne[size_t(i)];
        PersistentModel *target = link.object;
        // Looks in memory only: a target that has no object has no loaded list to correct, so
        // reading it would be wasted.
        if (!target && link.row != 0)
            target = stateOf(entity.toOne[i].target).registered.value(link.row);
        if (!target)
            continue;
        const int inverse = target->entity().toManyIndex(entity.toOne[i].inverse);
        PersistentModel::ToManyList &list = target->m_toMany[size_t(inverse)];
        if (list.loaded && list.items.removeOne(object))
            target->notifyField(entity.toOne[i].inverse);
    }
    if (previous == PersistentModel::State::Inserted)
        object->m_context = nullptr;
}

// Walks down the same lists that deleteObject() will follow and loads the missing ones. It changes
// no state, so an error on the way leaves everything undeleted, and the deletion itself then needs
// no further reads. Lists that are dropped set-wise are skipped, or the saving would be lost.
void ModelContext::preloadCascade(PersistentModel *object)
{
    const EntityDescription &entity = object->entity();
    for (int i = 0; i < entity.toMany.size(); ++i) {
        if (entity.toMany[i].deleteRule != DeleteRule::Cascade || dropsSetWise(object, i))
            continue;
        if (!object->m_toMany[size_t(i)].loaded)
            loadToMany(object, i);
        for (PersistentModel *item : std::as_const(object->m_toMany[size_t(i)].items))
            preloadCascade(item);
    }
}

bool ModelContext::hasChanges() const
{
    return std::any_of(m_states.begin(), m_states.end(), [](const EntityState &s) { return s.hasPending(); });
}

// Maps attribute positions to the parameters of the INSERT. Parameters count from 1, and an
// external attribute gets 0, meaning it has none. Attributes A, B (external) and C map to 1, 0 and
// 2, and the first relationship follows at 3. The numbering has to match the column list that
// writeChanges() puts in the statement.
RowValues::RowValues(Statement &statement, const EntityDescription &entity)
    : m_statement(statement), m_targets(size_t(entity.toOne.size())), m_lastTarget(size_t(entity.toOne.size()), nullptr)
{
    int parameter = 1;
    for (const AttributeDescription &a : entity.attributes)
        m_parameters.push_back(a.external ? 0 : parameter++);
    m_firstToOne = parameter;
}

// The index is the attribute's place in the entity, not the parameter number. External attributes
// have no parameter, so this and the other setters are for attributes stored in the row.
void RowValues::setText(int attribute, const QString &value)
{
    m_statement.bindText(m_parameters[size_t(attribute)], value);
}

void RowValues::setTimestamp(int attribute, Timestamp value)
{
    m_statement.bindTimestamp(m_parameters[size_t(attribute)], value);
}

void RowValues::setNull(int attribute)
{
    m_statement.bindNull(m_parameters[size_t(attribute)]);
}

void RowValues::setValue(int attribute, const QVariant &value)
{
    m_statement.bindValue(m_parameters[size_t(attribute)], value);
}

// Binds the target's row id, or NULL for no target, and notes the target: writeChanges() has to
// unload its list after the commit, as the new row gets no object that could join it.
void RowValues::setToOne(int relationship, const PersistentModel *target)
{
    const int parameter = m_firstToOne + relationship;
    if (!target) {
        m_statement.bindNull(parameter);
        return;
    }
    m_statement.bindInt(parameter, target->persistentModelID().row);
    // Rows of one import mostly share their targets.
    if (m_lastTarget[size_t(relationship)] != target) {
        // Remembering the last target saves a set insertion per row: 100,000 rows that share one
        // target insert it once.
        m_lastTarget[size_t(relationship)] = target;
        m_targets[size_t(relationship)].insert(target);
    }
}

void ModelContext::save()
{
    writeChanges(nullptr);
}

// Writes rows straight into the table without making objects for them, together with any pending
// changes and in the same transaction.
void ModelContext::save(const NewRows &rows)
{
    writeChanges(&rows);
}

// Writes all pending changes, and the rows of an import if given, in one transaction: updates,
// deletions, inserts, then the new rows. The pending sets and object states are not touched before
// the commit, so after a failure everything is still pending and can be saved again. Failures of
// the store are reported as storeSaveFailed with the cause attached.
void ModelContext::writeChanges(const NewRows *newRows)
{
    if (newRows && newRows->count <= 0)
        newRows = nullptr;
    if (!hasChanges() && !newRows)
        return;

    QSet<QString> written;
    // The objects in memory that new rows point at, per relationship.
    std::vector<std::pair<int, QSet<const PersistentModel *>>> joinedLists;
    try {
        // IMMEDIATE takes the write lock at the start, so a file in use by another program fails
        // here and not halfway through the statements.
        m_db->exec(QStringLiteral("BEGIN IMMEDIATE"));
        auto rowsOf = [](const QSet<PersistentModel *> &set) {
            QList<PersistentModel *> list(set.begin(), set.end());
            std::sort(list.begin(), list.end(), [](auto *a, auto *b) { return a->m_row < b->m_row; });
            return list;
        };
        // Binds the stored attributes, then the links, and returns the next free parameter, where
        // the row id goes: three attributes and one link return 5. The order must be that of
        // quotedColumnsOf().
        auto bindRow = [](Statement &stmt, const PersistentModel *object) {
            int column = 1;
            for (const AttributeDescription &a : object->entity().attributes) {
                if (!a.external)
                    stmt.bindValue(column++, a.read(*object));
            }
            for (const PersistentModel::ToOneLink &link : object->m_toOne) {
                if (link.row != 0)
                    stmt.bindInt(column++, link.row);
                else
                    stmt.bindNull(column++);
            }
            return column;
        };
        auto writeExternal = [&](const PersistentModel *object, bool inserted) {
            const EntityDescription &entity = object->entity();
            for (int i = 0; i < entity.attributes.size(); ++i) {
                const AttributeDescription &a = entity.attributes[i];
                // A new object writes each external value it has; an edited one writes just those
                // whose bit says they changed, so large unchanged values are not written again.
                if (!a.external || (!inserted && !(object->m_written & attributeBit(i))))
                    continue;
                const QString table = sql::quoted(sql::externalTable(entity, a));
                const QVariant value = a.read(*object);
                if (value.isValid()) {
                    // Replaces, because an edited object may already have a row in the side table.
                    Statement &stmt = m_db->cached(QStringLiteral("INSERT OR REPLACE INTO %1 (owner, value) VALUES (?, ?)").arg(table));
                    stmt.bindInt(1, object->m_row);
                    stmt.bindBlob(2, value.toByteArray());
                    stmt.step();
                    stmt.reset();
                } else if (!inserted) {
                    // An external value that was cleared has its row removed. A new object has
                    // none there, hence the test above.
                    Statement &stmt = m_db->cached(QStringLiteral("DELETE FROM %1 WHERE owner = ?").arg(table));
                    stmt.bindInt(1, object->m_row);
                    stmt.step();
                    stmt.reset();
                }
            }
        };

        // Rows whose column holds one of the values, a chunk of values per
        // statement.
        auto deleteWhereIn = [&](const EntityState &state, const QString &column, const QList<qint64> &values) {
            // Works in chunks: 1,203 values make two statements of 500 and one of 203. With no
            // values the loop does not run, so an empty IN list cannot arise.
            const QString prefix = QStringLiteral("DELETE FROM %1 WHERE %2 IN (").arg(state.table, column);
            for (qsizetype start = 0; start < values.size(); start += deleteChunk) {
                const qsizetype count = qMin<qsizetype>(deleteChunk, values.size() - start);
                const QString text = prefix + QStringList(count, QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
                // Full chunks share one kept statement; the last, shorter
                // one is prepared for this save only.
                std::unique_ptr<Statement> once;
                // The pointer declared above keeps the short statement alive while the reference
                // is in use. Caching it would fill the cache with one text for each odd length.
                Statement &remove = count == deleteChunk ? m_db->cached(text) : *(once = m_db->prepare(text));
                for (qsizetype i = 0; i < count; ++i)
                    remove.bindInt(int(i) + 1, values[start + i]);
                remove.step();
                remove.reset();
            }
        };
        auto deleteRows = [&](const EntityState &state, const QList<PersistentModel *> &objects) {
            QList<qint64> rows;
            rows.reserve(objects.size());
            for (const PersistentModel *object : objects)
                rows.append(object->m_row);
            deleteWhereIn(state, sql::quoted(sql::rowColumn), rows);
        };

        // The row's values, then its row id (last parameter of both the
        // INSERT and the UPDATE).
        auto writeRows = [&](Statement &stmt, const QList<PersistentModel *> &objects, bool inserted) {
            for (PersistentModel *object : objects) {
                stmt.reset();
                const int next = bindRow(stmt, object);
                stmt.bindInt(next, object->m_row);
                stmt.step();
                writeExternal(object, inserted);
            }
            stmt.reset();
        };

        // Leaves out the row id, which comes first in rowColumns(), because both statements take
        // it as their last parameter.
        auto quotedColumnsOf = [](const EntityDescription &entity) {
            QStringList columns = sql::rowColumns(entity);
            columns.removeFirst();
            QStringList quoted;
            for (const QString &c : columns)
                quoted.append(sql::quoted(c));
            return quoted;
        };
        for (EntityState &state : m_states) {
            const EntityDescription &entity = *state.entity;
            const QStringList quotedColumns = quotedColumnsOf(entity);
            QList<PersistentModel *> updates;
            // An object that was edited and then deleted needs no UPDATE, and an inserted one
            // carries its current values in the INSERT.
            for (PersistentModel *object : std::as_const(state.updated)) {
                if (object->m_state == PersistentModel::State::Persisted)
                    updates.append(object);
            }
            if (!updates.isEmpty()) {
                written.insert(entity.name);
                QStringList assignments;
                for (const QString &c : quotedColumns)
                    assignments.append(c + QStringLiteral(" = ?"));
                Statement &update = m_db->cached(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                                     .arg(state.table, assignments.join(QStringLiteral(", ")), sql::quoted(sql::rowColumn)));
                writeRows(update, updates, false);
            }
        }
        // Deletions come after the updates (a row that moved away from a
        // deleted one must not go with it in SQLite's cascade) and before the
        // inserts: a new row may carry the unique value of a deleted one (an
        // import cancelled and made again before the deletion was saved).
        // They run set-wise, a chunk of row ids per statement.
        for (auto it = m_states.rbegin(); it != m_states.rend(); ++it) {
            // Removes the unread dependents by their link column: with targets 4 and 9 dropped,
            // the rows whose link is 4 or 9 go. A relationship without dropped targets costs no
            // statement.
            for (int r = 0; r < int(it->dropped.size()); ++r) {
                if (it->dropped[size_t(r)].isEmpty())
                    continue;
                written.insert(it->entity->name);
                QList<qint64> targets(it->dropped[size_t(r)].cbegin(), it->dropped[size_t(r)].cend());
                std::sort(targets.begin(), targets.end());
                deleteWhereIn(*it, sql::quoted(it->entity->toOne[r].name), targets);
            }
            if (it->deleted.isEmpty())
                continue;
            written.insert(it->entity->name);
            deleteRows(*it, rowsOf(it->deleted));
        }
        for (EntityState &state : m_states) {
            const EntityDescription &entity = *state.entity;
            const QStringList quotedColumns = quotedColumnsOf(entity);
            if (!state.inserted.isEmpty()) {
                written.insert(entity.name);
                const QString marks = QStringList(quotedColumns.size() + 1, QStringLiteral("?")).join(QLatin1Char(','));
                Statement &insert = m_db->cached(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (%4)")
                                                     .arg(state.table, quotedColumns.join(QStringLiteral(", ")),
                                                          sql::quoted(sql::rowColumn), marks));
                // Rows are written with the ids that insert() handed out, so links between new
                // objects, already bound as row ids, are right without a second pass.
                writeRows(insert, rowsOf(state.inserted), true);
            }
        }
        if (newRows) {
            EntityState &state = stateOf(*newRows->entity);
            state.allRowsHeld = false; // the new rows get no objects
            state.heldRows.clear();
            const QStringList quotedColumns = quotedColumnsOf(*state.entity);
            written.insert(state.entity->name);
            const QString marks = QStringList(quotedColumns.size() + 1, QStringLiteral("?")).join(QLatin1Char(','));
            Statement &insert = m_db->cached(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (%4)")
                                                 .arg(state.table, quotedColumns.join(QStringLiteral(", ")),
                                                      sql::quoted(sql::rowColumn), marks));
            RowValues values(insert, *state.entity);
            const int rowParameter = int(quotedColumns.size()) + 1;
            try {
                for (qsizetype i = 0; i < newRows->count; ++i) {
                    insert.reset();
                    newRows->bind(i, values);
                    // Continues the numbering that insert() uses, so imported rows cannot collide
                    // with new objects. After a failed save the ids used here are just skipped.
                    insert.bindInt(rowParameter, ++state.lastRow);
                    insert.step();
                }
            } catch (...) {
                // Reset before the error travels on, so the statement is not left active when the
                // ROLLBACK runs.
                insert.reset();
                throw;
            }
            insert.reset();
            for (int r = 0; r < int(values.m_targets.size()); ++r)
                joinedLists.push_back({r, std::move(values.m_targets[size_t(r)])});
        }
        // Placed just before the commit, so a forced failure has to undo everything already
        // written in this transaction.
        if (m_failNextSave) {
            m_failNextSave = false;
            throw PlatformError(PlatformError::storeDomain, storeSaveFailed,
                                m_failDescription.isEmpty() ? QStringLiteral("The library could not be saved.") : m_failDescription);
        }
        m_db->exec(QStringLiteral("COMMIT"));
        // Tells background counts begun before this commit that their result may be out of date.
        ++m_saveGeneration;
        // The counts of the tables written go; a deletion may cascade to rows
        // of any table that are not in memory, so after one every count goes.
        const bool deleted = std::any_of(m_states.begin(), m_states.end(), [](const EntityState &state) {
            return !state.deleted.isEmpty() || state.hasDropped();
        });
        // Works from the pending sets, which still hold what was written; they are emptied only
        // further down.
        for (EntityState &state : m_states) {
            if (deleted || state.hasPending() || (newRows && state.entity->name == newRows->entity->name))
                state.storedCounts.clear();
        }
    } catch (const PlatformError &error) {
        // The rollback may fail itself, for example when BEGIN did not succeed and there is no
        // transaction. That error is dropped so that the first one is reported.
        try {
            m_db->exec(QStringLiteral("ROLLBACK"));
        } catch (const PlatformError &) {
        }
        // Already has the right code and text, so it is passed on without being wrapped again.
        if (error.code() == storeSaveFailed)
            throw;
        if (Database::isBusy(error))
            throw PlatformError(PlatformError::storeDomain, storeSaveFailed,
                                QStringLiteral("The library could not be saved: it is in use by another program. Quit the "
                                               "other program, then save again."),
                                error);
        throw PlatformError(PlatformError::storeDomain, storeSaveFailed,
                            QStringLiteral("The library could not be saved: %1").arg(error.description()), error);
    }

    // The commit has succeeded, so memory may follow the file: inserted objects become Persisted,
    // deleted ones Removed, and the sets are emptied last because the loops still need them.
    for (EntityState &state : m_states) {
        if (!state.inserted.isEmpty() || !state.deleted.isEmpty() || state.hasDropped())
            state.heldRows.clear(); // rows came or went
        for (PersistentModel *object : std::as_const(state.inserted))
            object->m_state = PersistentModel::State::Persisted;
        for (PersistentModel *object : std::as_const(state.deleted)) {
            object->m_state = PersistentModel::State::Removed;
            state.registered.remove(object->m_row);
        }
        // Forgets the old values that rollback() would have restored; what was just saved is the
        // new state to return to.
        auto settle = [](PersistentModel *object) {
            object->m_updated = false;
            object->m_written = 0;
            object->m_toOneWritten = false;
            object->m_savedValues.clear();
            object->m_savedToOne.clear();
        };
        for (PersistentModel *object : std::as_const(state.inserted))
            settle(object);
        for (PersistentModel *object : std::as_const(state.updated))
            settle(object);
        for (PersistentModel *object : std::as_const(state.deleted))
            settle(object);
        state.inserted.clear();
        state.updated.clear();
        state.deleted.clear();
        for (QSet<qint64> &rows : state.dropped)
            rows.clear();
    }
    // The changes are stored now, so the group can no longer be discarded.
    endChangeGroup();
    // Lists in memory that new rows joined are read again when next asked.
    for (const auto &[relationship, targets] : joinedLists) {
        const ToOneDescription &toOne = newRows->entity->toOne[relationship];
        for (const PersistentModel *target : targets) {
            auto *owner = const_cast<PersistentModel *>(target);
            const int inverse = owner->entity().toManyIndex(toOne.inverse);
            // A target without a list for this relationship, or one from another context, has
            // nothing here to unload.
            if (inverse < 0 || owner->m_context != this)
                continue;
            owner->m_toMany[size_t(inverse)] = {false, {}};
            owner->notifyField(toOne.inverse);
        }
    }
    // Comes last, when sets, states and lists agree with the file, so that a receiver can fetch at
    // once.
    if (!written.isEmpty())
        Q_EMIT didSave(written);
}

// Returns to the last save. New objects are detached but keep their values, edited ones get their
// saved values back, deleted ones live again, and set-wise drops are forgotten. Notifications are
// collected and sent at the end, so that no listener sees a half restored context.
void ModelContext::rollback()
{
    QSet<QString> touched;
    QList<std::pair<PersistentModel *, QStringList>> notifications;
    for (EntityState &state : m_states) {
        const EntityDescription &entity = *state.entity;
        if (state.hasPending())
            touched.insert(entity.name);
        for (PersistentModel *object : std::as_const(state.inserted)) {
            state.registered.remove(object->m_row);
            object->m_state = PersistentModel::State::Detached;
            object->m_context = nullptr;
            object->m_written = 0;
        }
        // An object can be both edited and deleted; the union restores it once.
        QSet<PersistentModel *> restored = state.updated;
        restored.unite(state.deleted);
        for (PersistentModel *object : std::as_const(restored)) {
            QStringList fields;
            if (object->m_updated) {
                for (int i = 0; i < entity.attributes.size(); ++i) {
                    if (!(object->m_written & attributeBit(i)))
                        continue;
                    const AttributeDescription &a = entity.attributes[i];
                    // An external value is not put back but forgotten: with its bit cleared it
                    // will be read from the store again when asked for.
                    if (a.external) {
                        a.write(*object, QVariant());
                        object->m_externalLoaded &= ~attributeBit(i);
                    } else {
                        a.write(*object, object->m_savedValues[size_t(i)]);
                    }
                    fields.append(a.name);
                }
                // Links are restored together, as one flag covers them all. The object pointer is
                // left empty, since the old target has to be found anew by its row.
                if (object->m_toOneWritten) {
                    for (int i = 0; i < entity.toOne.size(); ++i) {
                        object->m_toOne[size_t(i)] = {object->m_savedToOne[size_t(i)], nullptr};
                        fields.append(entity.toOne[i].name);
                    }
                }
            }
            object->m_state = PersistentModel::State::Persisted;
            object->m_updated = false;
            object->m_written = 0;
            object->m_toOneWritten = false;
            object->m_savedValues.clear();
            object->m_savedToOne.clear();
            if (!fields.isEmpty())
                notifications.append({object, fields});
        }
        state.inserted.clear();
        state.updated.clear();
        state.deleted.clear();
        for (QSet<qint64> &rows : state.dropped)
            rows.clear();
    }
    endChangeGroup();
    if (touched.isEmpty())
        return;
    // Has to follow the emptying of the sets above, because a list read again is built from the
    // stored rows and whatever is still pending.
    unloadLists(notifications);
    for (const auto &[object, fields] : std::as_const(notifications)) {
        for (const QString &field : fields)
            object->notifyField(field);
    }
    Q_EMIT didRollback(touched);
}

// Unloads the loaded lists of every registered object, not just of the changed ones, because a
// deletion may have taken items out of any of them. Each list is added to the notifications so
// that its readers ask again.
void ModelContext::unloadLists(QList<std::pair<PersistentModel *, QStringList>> &notifications)
{
    // Lists are read again from the stored rows and the changes in memory.
    for (EntityState &state : m_states) {
        for (PersistentModel *object : std::as_const(state.registered)) {
            QStringList lists;
            for (int i = 0; i < int(object->m_toMany.size()); ++i) {
                if (object->m_toMany[size_t(i)].loaded) {
                    object->m_toMany[size_t(i)] = {false, {}};
                    lists.append(object->entity().toMany[i].name);
                }
            }
            if (!lists.isEmpty())
                notifications.append({object, lists});
        }
    }
}

// Starts recording with empty notes. Groups do not nest: a second call forgets what the first one
// recorded, and those changes can then be undone only by rollback().
void ModelContext::beginChangeGroup()
{
    m_recording = true;
    m_touches.clear();
    m_newInGroup.clear();
    m_touchOrder.clear();
    m_droppedTouches.clear();
}

void ModelContext::endChangeGroup()
{
    m_recording = false;
    m_touches.clear();
    m_newInGroup.clear();
    m_touchOrder.clear();
    m_droppedTouches.clear();
}

// Takes a snapshot of an object before its first change in the group; later changes return early,
// so the oldest state is the one kept. It must therefore be called ahead of the change.
void ModelContext::recordTouch(PersistentModel *object)
{
    if (m_newInGroup.contains(object) || m_touches.contains(object))
        return;
    if (object->m_state == PersistentModel::State::Detached) {
        // New in this group: undoing it takes it out of the context, its
        // values do not matter.
        m_newInGroup.insert(object);
        m_touchOrder.append(object);
        return;
    }
    // Keeps the saved values that rollback() needs as well, so an object edited before the group
    // can still go back to the last save after the group is discarded.
    Touch touch{object->m_state, object->m_updated, object->m_written, object->m_externalLoaded, object->m_toOneWritten,
                object->m_savedValues, object->m_savedToOne, {}, {}};
    for (const AttributeDescription &a : object->entity().attributes)
        touch.values.push_back(a.read(*object));
    // The row is enough: a restored link finds its target again by id, and no pointer is kept to
    // an object that may have left the context.
    for (const PersistentModel::ToOneLink &link : object->m_toOne)
        touch.links.push_back(link.row);
    m_touches.insert(object, std::move(touch));
    m_touchOrder.append(object);
}

// Undoes what happened since beginChangeGroup() and leaves earlier unsaved edits in place. A name
// saved as "A", set to "B" before the group and to "C" within it returns to "B" and stays pending,
// where rollback() would return it to "A". Without an open group it does nothing.
void ModelContext::discardChangeGroup()
{
    if (!m_recording)
        return;
    QSet<QString> touched;
    QList<std::pair<PersistentModel *, QStringList>> notifications;
    for (const DroppedTouch &dropped : m_droppedTouches) {
        dropped.state->dropped[size_t(dropped.relationship)].remove(dropped.row);
        touched.insert(dropped.state->entity->name);
    }
    for (PersistentModel *object : std::as_const(m_touchOrder)) {
        const EntityDescription &entity = object->entity();
        EntityState &state = stateOf(entity);
        touched.insert(entity.name);
        // Leaves all three sets first; the recorded state decides below which of them the object
        // joins again.
        state.inserted.remove(object);
        state.updated.remove(object);
        state.deleted.remove(object);
        const auto recorded = m_touches.constFind(object);
        // No snapshot means that the object was new in this group, so it leaves the context and
        // keeps its values.
        if (recorded == m_touches.cend()) {
            state.registered.remove(object->m_row);
            object->m_state = PersistentModel::State::Detached;
            object->m_context = nullptr;
            object->m_updated = false;
            object->m_written = 0;
            continue;
        }
        const Touch &touch = *recorded;

        QStringList fields;
        for (int i = 0; i < entity.attributes.size(); ++i) {
            const AttributeDescription &a = entity.attributes[i];
            // Writes back and reports just the fields that differ, so listeners of untouched
            // fields are not disturbed.
            if (a.read(*object) != touch.values[size_t(i)]) {
                a.write(*object, touch.values[size_t(i)]);
                fields.append(a.name);
            }
        }
        for (int i = 0; i < entity.toOne.size(); ++i) {
            PersistentModel::ToOneLink &link = object->m_toOne[size_t(i)];
            if (link.row != touch.links[size_t(i)]) {
                link = {touch.links[size_t(i)], nullptr};
                fields.append(entity.toOne[i].name);
            }
        }
        object->m_state = touch.state;
        object->m_updated = touch.updated;
        object->m_written = touch.written;
        object->m_externalLoaded = touch.externalLoaded;
        object->m_toOneWritten = touch.toOneWritten;
        object->m_savedValues = touch.savedValues;
        object->m_savedToOne = touch.savedToOne;
        // Puts the identity map and the pending sets back in step with the restored state. Each
        // later fetch and save depends on the two agreeing.
        switch (touch.state) {
        case PersistentModel::State::Detached:
        case PersistentModel::State::Removed:
            state.registered.remove(object->m_row);
            object->m_context = nullptr;
            break;
        case PersistentModel::State::Inserted:
            object->m_context = this;
            state.registered.insert(object->m_row, object);
            state.inserted.insert(object);
            break;
        case PersistentModel::State::Persisted:
        case PersistentModel::State::Deleted:
            object->m_context = this;
            state.registered.insert(object->m_row, object);
            // The set has to follow the restored flag: edits made before the group must still be
            // written by the next save.
            if (touch.updated)
                state.updated.insert(object);
            if (touch.state == PersistentModel::State::Deleted)
                state.deleted.insert(object);
            break;
        }
        if (!fields.isEmpty())
            notifications.append({object, fields});
    }
    // Ends the recording before anyone is notified, so changes that listeners make in response do
    // not land in the group just discarded.
    endChangeGroup();
    unloadLists(notifications);
    for (const auto &[object, fields] : std::as_const(notifications)) {
        for (const QString &field : fields)
            object->notifyField(field);
    }
    // Uses the same signal as rollback(), so receivers need not tell the two apart.
    if (!touched.isEmpty())
        Q_EMIT didRollback(touched);
}

// Affects one save: the flag is cleared when it fires. A save with nothing to write returns before
// reaching it and leaves it set. An empty description gives the general message.
void ModelContext::failNextSaveForTesting(QString description)
{
    m_failNextSave = true;
    m_failDescription = std::move(description);
}

// The hook is called at the start of each fetch() and fetchCount(), even if no SQL follows; lists
// read by loadToMany() and background counts do not report to it. An empty function switches it
// off.
void ModelContext::setFetchHookForTesting(std::function<void(const EntityDescription &, const FetchDescriptor &)> hook)
{
    m_fetchHook = std::move(hook);
}

} // namespace kippet::store

#include "moc_ModelContext.cpp"

