#include "platform/secret/SecretItem.h"

#include <QThreadPool>

#include <qcoro/qcorosignal.h>

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <mutex>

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

// What a call on the worker left behind: its data, or libsecret's error.
struct Outcome {
    std::optional<QByteArray> data;
    bool done = false;
    std::optional<qint64> errorCode;
    QString errorMessage;
    bool cancelled = false;
};

Outcome failure(GError *error)
{
    Outcome outcome;
    outcome.errorCode = error ? error->code : -1;
    outcome.cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) {
        outcome.errorMessage = QString::fromUtf8(error->message);
        g_error_free(error);
    }
    return outcome;
}

// Wakes the awaiting coroutine; always reached through the event loop, so
// the coroutine never resumes inside a worker's or a token's own call.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { QMetaObject::invokeMethod(this, &Gate::opened, Qt::QueuedConnection); }
Q_SIGNALS:
    void opened();
};

// Shared by the awaiting coroutine and the worker, which may outlive it.
struct Handoff {
    std::mutex lock;
    Gate *gate = nullptr; // cleared (under the lock) before the gate goes
    std::optional<Outcome> outcome;
};

// One libsecret call, made on the keyring thread with the item's schema and
// attributes.
using Call = std::function<Outcome(const SecretSchema *, GHashTable *, GCancellable *)>;

// The one thread of every keyring call. libsecret keeps the Secret Service
// connection it made in the first call and ties it to that thread, and the
// calls keep their order. Never deleted: a call that hangs on a prompt must
// not hold up the end of the process.
QThreadPool &keyringThread()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Runs the call on the keyring thread and awaits it; a cancellation cancels
// the call's GCancellable and ends the wait at once.
QCoro::Task<Outcome> onWorker(QString schemaName, QMap<QString, QString> attributeMap, Call call,
                              CancellationToken token)
{
    token.throwIfCancelled();
    std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), [](GCancellable *c) { g_object_unref(c); });
    auto handoff = std::make_shared<Handoff>();
    Gate gate;
    handoff->gate = &gate;
    struct Detach {
        Handoff &handoff;
        ~Detach()
        {
            std::lock_guard guard(handoff.lock);
            handoff.gate = nullptr;
        }
    } detach{*handoff};
    token.onCancel(&gate, [&gate, cancellable] {
        g_cancellable_cancel(cancellable.get());
        gate.open();
    });
    keyringThread().start([handoff, cancellable, schemaName, attributeMap, call = std::move(call)] {
        const Schema schema = makeSchema(schemaName, attributeMap);
        const Table attributes = attributeTable(attributeMap);
        Outcome outcome = call(schema.get(), attributes.get(), cancellable.get());
        std::lock_guard guard(handoff->lock);
        handoff->outcome = std::move(outcome);
        if (handoff->gate)
            handoff->gate->open();
    });
    co_await qCoro(&gate, &Gate::opened);
    token.throwIfCancelled();
    std::optional<Outcome> outcome;
    {
        std::lock_guard guard(handoff->lock);
        outcome = std::move(handoff->outcome);
    }
    if (!outcome || outcome->cancelled)
        throw CancelledError();
    co_return std::move(*outcome);
}

void throwIfFailed(const Outcome &outcome, const char *operation)
{
    if (!outcome.errorCode)
        return;
    throw PlatformError(PlatformError::secretDomain, *outcome.errorCode,
                        QStringLiteral("The secret store could not %1 the item (%2).")
                            .arg(QLatin1String(operation), outcome.errorMessage));
}

} // namespace

SecretItem::SecretItem(QString schemaName, QMap<QString, QString> attributes, QString label)
    : m_schemaName(std::move(schemaName)), m_attributes(std::move(attributes)), m_label(std::move(label))
{
}

// Each call copies what it needs before its first wait: the item may be a
// temporary. The calls are named functions: GCC mishandles a lambda that
// becomes a temporary inside co_await.

QCoro::Task<std::optional<QByteArray>> SecretItem::lookup(CancellationToken token) const
{
    Call call = [](const SecretSchema *schema, GHashTable *attributes, GCancellable *cancellable) {
        GError *error = nullptr;
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret_password_lookupv_binary_sync(schema, attributes, cancellable, &error));
        if (error)
            return failure(error);
        Outcome found;
        if (value) {
            gsize length = 0;
            const gchar *data = secret_value_get(value.get(), &length);
            found.data = QByteArray(data, qsizetype(length));
            return found;
        }
        // No value also comes back when the item is there but its keyring
        // stayed locked (the unlock prompt was dismissed or could not be
        // shown): that is the store failing, not an item that is missing.
        GList *items = secret_password_searchv_sync(schema, attributes, SECRET_SEARCH_ALL, cancellable, &error);
        const bool present = items != nullptr;
        g_list_free_full(items, g_object_unref);
        if (error)
            return failure(error);
        if (present) {
            Outcome locked;
            locked.errorCode = SECRET_ERROR_IS_LOCKED;
            locked.errorMessage = QStringLiteral("its keyring is locked");
            return locked;
        }
        return found;
    };
    const Outcome outcome = co_await onWorker(m_schemaName, m_attributes, std::move(call), std::move(token));
    throwIfFailed(outcome, "read");
    co_return outcome.data;
}

QCoro::Task<void> SecretItem::store(QByteArray data, CancellationToken token) const
{
    Call call = [label = m_label.toUtf8(), data](const SecretSchema *schema, GHashTable *attributes,
                                                 GCancellable *cancellable) {
        std::unique_ptr<SecretValue, ValueDeleter> value(
            secret_value_new(data.constData(), data.size(), "application/octet-stream"));
        GError *error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(
            schema, attributes, SECRET_COLLECTION_DEFAULT, label.constData(), value.get(), cancellable, &error);
        if (error || !stored)
            return failure(error);
        return Outcome{};
    };
    const Outcome outcome = co_await onWorker(m_schemaName, m_attributes, std::move(call), std::move(token));
    throwIfFailed(outcome, "store");
}

QCoro::Task<bool> SecretItem::remove(CancellationToken token) const
{
    Call call = [](const SecretSchema *schema, GHashTable *attributes, GCancellable *cancellable) {
        GError *error = nullptr;
        const gboolean removed = secret_password_clearv_sync(schema, attributes, cancellable, &error);
        if (error)
            return failure(error);
        Outcome result;
        result.done = removed;
        return result;
    };
    const Outcome outcome = co_await onWorker(m_schemaName, m_attributes, std::move(call), std::move(token));
    throwIfFailed(outcome, "delete");
    co_return outcome.done;
}

} // namespace kippet::secret

#include "SecretItem.moc"
