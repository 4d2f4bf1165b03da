#pragma once

// SQL text of the store's tables. Only names from the schema are written
// into SQL; every value travels as a bound parameter.

#include "platform/store/StoreSchema.h"

#include <QStringList>

#include <utility>

namespace kippet::store::sql {

inline const QString rowColumn = QStringLiteral("_pk");

QString quoted(const QString &name);
QString externalTable(const EntityDescription &entity, const AttributeDescription &attribute);
QStringList createStatements(const EntityDescription &entity, const Schema &schema);
// One column as the store declares it.
struct ColumnSpec {
    QString name;
    QString type; // declared type: INTEGER, REAL, TEXT or BLOB
    bool notNull = false;
    bool primaryKey = false;
    bool unique = false;
};

struct TableSpec {
    QString name;
    QList<ColumnSpec> columns;
};

// The tables of an entity (its own, then one per external attribute) with
// the columns each must have.
QList<TableSpec> expectedTables(const EntityDescription &entity);
// "_pk", the stored attributes (without external ones), then the to-one
// columns, in this order.
QStringList rowColumns(const EntityDescription &entity);

} // namespace kippet::store::sql
