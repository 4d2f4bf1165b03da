#include "platform/secret/SecretItem.h"

#include <libsecret/secret.h>

#include <memory>

namespace kippet::secret {

namespace {

struct SchemaDeleter {
    void operator()(SecretSchema *schema) const { secret_schema_unref(schema); }
};
struct TableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};

using Schema = std::unique_ptr<SecretSchema, SchemaDeleter>;
using Table = std::unique_ptr<GHashTable, TableDeleter>;

Table stringTable()
{
    return Table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

Schema makeSchema(const QString &name, const QMap<QString, QString> &attributes)
{
    GHashTable *types = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(types, g_strdup(it.key().toUtf8().constData()),
                            GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    Schema schema(secret_schema_newv(name.toUtf8().constData(), SECRET_SCHEMA_NONE, types));
    g_hash_table_unref(types);
    return schema;
}

Table attributeTable(const QMap<QString, QString> &attributes)
{
    Table table = stringTable();
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(table.get(), g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    return table;
}

[[noreturn]] void throwError(GError *error, const char *operation)
{
    const qint64 code = error ? error->code : -1;
    const QString message = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    throw PlatformError(PlatformError::secretDomain, code,
                        QStringLiteral("The secret store could not %1 the item (%2).")
                            .arg(QLatin1String(operation), message));
}

} // namespace

SecretItem::SecretItem(QString schemaName, QMap<QString, QString> attributes, QString label)
    : m_schemaName(std::move(schemaName)), m_attributes(std::move(attributes)), m_label(std::move(label))
{
}

std::optional<QByteArray> SecretItem::lookup() const
{
    const Schema schema = makeSchema(m_schemaName, m_attributes);
    const Table attributes = attributeTable(m_attributes);
    GError *error = nullptr;
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_password_lookupv_binary_sync(schema.get(), attributes.get(), nullptr, &error));
    if (error)
        throwError(error, "read");
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    return QByteArray(data, qsizetype(length));
}

void SecretItem::store(const QByteArray &data) const
{
    const Schema schema = makeSchema(m_schemaName, m_attributes);
    const Table attributes = attributeTable(m_attributes);
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    GError *error = nullptr;
    const gboolean stored =
        secret_password_storev_binary_sync(schema.get(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                           m_label.toUtf8().constData(), value.get(), nullptr, &error);
    if (error || !stored)
        throwError(error, "store");
}

bool SecretItem::remove() const
{
    const Schema schema = makeSchema(m_schemaName, m_attributes);
    const Table attributes = attributeTable(m_attributes);
    GError *error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema.get(), attributes.get(), nullptr, &error);
    if (error)
        throwError(error, "delete");
    return removed;
}

} // namespace kippet::secret
