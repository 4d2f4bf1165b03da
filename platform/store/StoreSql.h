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
// Table name and the columns it must have.
QList<std::pair<QString, QStringList>> expectedColumns(const EntityDescription &entity);
// "_pk", the stored attributes (without external ones), then the to-one
// columns, in this order.
QStringList rowColumns(const EntityDescription &entity);

} // namespace kippet::store::sql
