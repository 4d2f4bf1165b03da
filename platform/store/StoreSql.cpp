/*
 * Turns an entity description into the SQL that creates its tables, and into a plain list of the
 * tables and columns that SQL declares. createStatements and expectedTables take the attributes
 * and then the to-one links in the same order and share columnType, so a change to a declaration
 * in one has to be made in the other. An external attribute is no column of the entity's own
 * table: it gets a side table keyed by the owning row, and rowColumns leaves it out.
 */
#include "platform/store/StoreSql.h"

namespace kippet::store::sql {

namespace {

// The switch has no default label, so a compiler can warn when a new attribute type is not
// handled. Dates are INTEGER because literal writes them as whole numbers.
QString columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::Text:
        return QStringLiteral("TEXT");
    case AttributeType::Double:
        return QStringLiteral("REAL");
    case AttributeType::Data:
        return QStringLiteral("BLOB");
    case AttributeType::Integer:
    case AttributeType::Bool:
    case AttributeType::Date:
        return QStringLiteral("INTEGER");
    }
    return QStringLiteral("BLOB");
}

QString literal(const AttributeDescription &attribute)
{
    const QVariant &v = attribute.defaultValue;
    if (!v.isValid())
        return QStringLiteral("NULL");
    switch (attribute.type) {
    case AttributeType::Text: {
        QString text = v.toString();
        // A quote inside a string literal is written twice, so it's becomes 'it''s' and does not
        // end the literal early.
        text.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    case AttributeType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case AttributeType::Integer:
        return QString::number(v.toLongLong());
    case AttributeType::Double:
        // Seventeen significant digits are enough for a finite double to be read back as the same
        // value.
        return QString::number(v.toDouble(), 'g', 17);
    case AttributeType::Date:
        return QString::number(dateMicroseconds(v) / 1000);
    case AttributeType::Data:
        return QStringLiteral("X'") + QString::fromLatin1(v.toByteArray().toHex()) + QLatin1Char('\'');
    }
    return QStringLiteral("NULL");
}

} // namespace

// Makes an SQL identifier: a"b becomes "a""b". Names are kept unquoted elsewhere and pass through
// here once, as they enter a statement.
QString quoted(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString externalTable(const EntityDescription &entity, const AttributeDescription &attribute)
{
    return entity.name + QLatin1Char('_') + attribute.name;
}

QStringList createStatements(const EntityDescription &entity, const Schema &schema)
{
    QStringList columns{quoted(rowColumn) + QStringLiteral(" INTEGER PRIMARY KEY")};
    QStringList statements;
    for (const AttributeDescription &a : entity.attributes) {
        if (a.external) {
            // The owner column is both primary key and foreign key, so a row has at most one value
            // here. As value is NOT NULL, an absent value means no row at all. The deferred check
            // waits for the commit, so owner and value may be inserted in either order within a
            // transaction.
            statements.append(QStringLiteral("CREATE TABLE %1 (owner INTEGER PRIMARY KEY NOT NULL REFERENCES %2(%3) "
                                             "ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, value BLOB NOT NULL)")
                                  .arg(quoted(externalTable(entity, a)), quoted(entity.name), quoted(rowColumn)));
            continue;
        }
        QString column = quoted(a.name) + QLatin1Char(' ') + columnType(a.type);
        if (!a.optional)
            column += QStringLiteral(" NOT NULL");
        if (a.unique)
            column += QStringLiteral(" UNIQUE");
        if (a.hasDefault)
            column += QStringLiteral(" DEFAULT ") + literal(a);
        columns.append(column);
    }
    for (const ToOneDescription &r : entity.toOne) {
        const EntityDescription *target = schema.entity(r.target);
        // The column has no NOT NULL, so an unset link is stored as null. Deleting the target row
        // deletes this row with it when foreign keys are enforced.
        columns.append(QStringLiteral("%1 INTEGER REFERENCES %2(%3) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED")
                           .arg(quoted(r.name), quoted(target ? target->name : r.target), quoted(rowColumn)));
        // With the index, finding the rows that point at a target, as the cascade must, needs no
        // scan of the table.
        statements.append(QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                              .arg(quoted(entity.name + QStringLiteral("_by_") + r.name), quoted(entity.name), quoted(r.name)));
    }
    // Put in front only now, because the column list is complete after both loops.
    statements.prepend(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(entity.name), columns.join(QStringLiteral(", "))));
    return statements;
}

QList<TableSpec> expectedTables(const EntityDescription &entity)
{
    // The three flags are notNull, primaryKey and unique. The row column has notNull false since
    // its declaration does not spell out NOT NULL, unlike the owner column of a side table.
    TableSpec own{entity.name, {{rowColumn, QStringLiteral("INTEGER"), false, true, false}}};
    QList<TableSpec> out;
    for (const AttributeDescription &a : entity.attributes) {
        if (a.external) {
            out.append({externalTable(entity, a),
                        {{QStringLiteral("owner"), QStringLiteral("INTEGER"), true, true, false},
                         {QStringLiteral("value"), QStringLiteral("BLOB"), true, false, false}}});
            continue;
        }
        own.columns.append({a.name, columnType(a.type), !a.optional, false, a.unique});
    }
    for (const ToOneDescription &r : entity.toOne)
        own.columns.append({r.name, QStringLiteral("INTEGER"), false, false, false});
    out.prepend(own);
    return out;
}

QStringList rowColumns(const EntityDescription &entity)
{
    QStringList columns{rowColumn};
    for (const AttributeDescription &a : entity.attributes) {
        if (!a.external)
            columns.append(a.name);
    }
    for (const ToOneDescription &r : entity.toOne)
        columns.append(r.name);
    return columns;
}

} // namespace kippet::store::sql
