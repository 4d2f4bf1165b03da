/*
 * Wraps one SQLite connection and its prepared statements. A connection comes from open(); SQL
 * without parameters goes through exec(), the rest through a statement from prepare() or cached(),
 * which is bound, stepped until step() returns false, and read column by column while a row is
 * available. Failures of opening, preparing, stepping and exec() are thrown as a store error that
 * wraps a "sqlite" error with SQLite's own code, and isBusy() later searches for that inner code.
 * Cached statements belong to the Database and must be finalized before its connection closes.
 */
#include "platform/store/Database.h"
#include "platform/store/ModelContext.h"
#include "platform/store/StoreSchema.h"

#include <QDateTime>
#include <QFile>

#include <sqlite3.h>

namespace kippet::store {

namespace {

// The text comes from the connection's latest error, so this has to run before another call on the
// same connection replaces it. Without a connection, the general text for the code is used.
PlatformError sqliteError(sqlite3 *db, int code, const QString &context)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    PlatformError underlying(QStringLiteral("sqlite"), code, message);
    return PlatformError(PlatformError::storeDomain, storeQueryFailed,
                         context.isEmpty() ? message : context + QStringLiteral(": ") + message, underlying);
}

} // namespace

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone keeps the old bindings; clearing them makes a parameter that is not
    // bound again read as NULL instead of the previous run's value.
    sqlite3_clear_bindings(m_stmt);
}

void Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

void Statement::bindText(int index, const QString &text)
{
    if (index < 1)
        return bindNull(index); // out of range: SQLite reports it at the step
    // Each parameter converts into a buffer of its own that SQLite reads in
    // place, so a row of text costs no allocation once the buffers have
    // grown; the buffer stays until the parameter is bound again.
    if (size_t(index) > m_text.size())
        m_text.resize(size_t(index));
    QByteArray &utf8 = m_text[size_t(index) - 1];
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    // ASCII characters have the same single byte in UTF-8, so such text is narrowed straight into
    // the existing buffer: "abc" becomes three bytes, while "é" (0xE9, not below 0x80) sends the
    // whole string through toUtf8().
    bool ascii = true;
    for (qsizetype i = 0; i < size; ++i)
        ascii = ascii && chars[i] < 0x80;
    if (ascii) {
        utf8.resize(size);
        char *out = utf8.data();
        for (qsizetype i = 0; i < size; ++i)
            out[i] = char(chars[i]);
    } else {
        utf8 = text.toUtf8();
    }
    // SQLITE_STATIC makes SQLite keep the pointer, so the buffer must stay unchanged while the
    // binding is in use. Growing m_text for a higher index does not break earlier bindings: the
    // QByteArray objects move, their heap data does not. A null pointer would bind NULL, hence the
    // literal.
    sqlite3_bind_text(m_stmt, index, utf8.constData() ? utf8.constData() : "", int(utf8.size()), SQLITE_STATIC);
}

void Statement::bindInt(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void Statement::bindDouble(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
}

// SQLITE_TRANSIENT has SQLite copy the bytes during the call, so unlike bindText() nothing has to
// be kept here and the caller may drop its array at once.
void Statement::bindBlob(int index, const QByteArray &bytes)
{
    // A zero-length blob, not NULL, for empty data.
    sqlite3_bind_blob(m_stmt, index, bytes.constData() ? bytes.constData() : "", int(bytes.size()), SQLITE_TRANSIENT);
}

void Statement::bindTimestamp(int index, Timestamp value)
{
    // 1,500,000 microseconds are stored as the integer 1500, and 1,500,250 as the REAL 1500.25.
    if (value.microseconds % 1000 == 0)
        return bindInt(index, value.microseconds / 1000);
    bindDouble(index, double(value.microseconds) / 1000.0);
}

void Statement::bindValue(int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        // A null QString or QByteArray is still a value for non-optional
        // fields: only an invalid QVariant is "none".
        if (value.isValid() && value.typeId() == QMetaType::QString)
            return bindText(index, QString());
        if (value.isValid() && value.typeId() == QMetaType::QByteArray)
            return bindBlob(index, QByteArray());
        if (!value.isValid())
            return bindNull(index);
    }
    // Valid but null values of other types arrive here too: a null QDateTime is not a valid date
    // and ends as NULL, a null int is bound as 0.
    switch (value.typeId()) {
    case QMetaType::QString:
        return bindText(index, *static_cast<const QString *>(value.constData()));
    case QMetaType::Bool:
        return bindInt(index, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return bindInt(index, value.toLongLong());
    case QMetaType::Double:
        return bindDouble(index, value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return bindNull(index);
        return bindInt(index, dt.toMSecsSinceEpoch());
    }
    case QMetaType::QByteArray:
        return bindBlob(index, value.toByteArray());
    // The type id of Timestamp is assigned at run time and cannot be a case label, so it is
    // compared here. Other types are stored as their text form.
    default:
        if (value.metaType() == QMetaType::fromType<Timestamp>())
            return bindTimestamp(index, value.value<Timestamp>());
        return bindText(index, value.toString());
    }
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw sqliteError(m_db, rc, QString());
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

bool Statement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool Statement::columnIsReal(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_FLOAT;
}

qint64 Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::columnDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

QString Statement::columnText(int column) const
{
    // The text must be fetched before its size: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then counts the converted bytes. NULL comes back as an empty string, so
    // only columnIsNull() tells the two apart.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return text ? QString::fromUtf8(text, size) : QString(QLatin1String(""));
}

QByteArray Statement::columnBlob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an
    // empty array.
    const void *data = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QByteArray(static_cast<const char *>(data), size) : QByteArray("", 0);
}

std::shared_ptr<Database> Database::open(const QString &path, bool create, int busyTimeoutMs)
{
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out the connection's lock, so two threads must not use one
    // Database at the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    QByteArray name;
    if (path.isEmpty()) {
        flags |= SQLITE_OPEN_MEMORY | SQLITE_OPEN_CREATE;
        name = ":memory:";
    } else {
        if (create)
            flags |= SQLITE_OPEN_CREATE;
        name = QFile::encodeName(path);
    }
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        PlatformError underlying(QStringLiteral("sqlite"), rc,
                                 QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        // SQLite usually hands back a connection even when opening fails, and it still has to be
        // closed. The message was copied above because it belongs to that connection.
        sqlite3_close_v2(db);
        throw PlatformError(PlatformError::storeDomain, storeOpenFailed,
                            QStringLiteral("The library file could not be opened: %1").arg(underlying.description()),
                            underlying);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return std::shared_ptr<Database>(new Database(db));
}

Database::~Database()
{
    // Members are destroyed only after this body, so the cache is emptied by hand to finalize its
    // statements first. For a statement from prepare() that a caller still holds, sqlite3_close_v2
    // delays the real closing until it is finalized.
    m_cache.clear();
    sqlite3_close_v2(m_db);
}

void Database::exec(const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        throw PlatformError(PlatformError::storeDomain, storeQueryFailed, text,
                            PlatformError(QStringLiteral("sqlite"), rc, text));
    }
}

std::unique_ptr<Statement> Database::prepare(const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw sqliteError(m_db, rc, QString());
    return std::make_unique<Statement>(m_db, stmt);
}

// Callers with the same text share one statement, and each call resets it. A loop still reading
// rows must therefore not ask for the same text again; prepare() gives a separate statement for
// that. The reference survives growth of the hash because the statement lives on the heap.
Statement &Database::cached(const QString &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.insert(sql, std::shared_ptr<Statement>(prepare(sql).release()));
    Statement &stmt = **it;
    stmt.reset();
    return stmt;
}

QString Database::filePath() const
{
    const char *name = sqlite3_db_filename(m_db, "main");
    return name ? QFile::decodeName(name) : QString();
}

bool Database::isReadOnly() const
{
    return sqlite3_db_readonly(m_db, "main") == 1;
}

bool Database::isBusy(const PlatformError &error)
{
    for (const PlatformError *e = &error; e; e = e->underlying()) {
        if (e->domain() == QLatin1String("sqlite")) {
            // Extended codes keep the primary code in the low byte: 261 (SQLITE_BUSY_RECOVERY) &
            // 0xff is 5, SQLITE_BUSY.
            const int primary = int(e->code() & 0xff);
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
                return true;
        }
    }
    return false;
}

QString Database::lastMessage() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

int Database::lastCode() const
{
    return sqlite3_extended_errcode(m_db);
}

PlatformError Database::error(int code, const QString &context) const
{
    return sqliteError(m_db, code, context);
}

} // namespace kippet::store
