#pragma once

// A thin layer over one SQLite connection: statements with bound
// parameters, and errors turned into PlatformError values.

#include "platform/PlatformError.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kippet::store {

struct Timestamp;

class Statement {
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    void reset();
    // 1-based, as in SQLite.
    void bindNull(int index);
    void bindText(int index, const QString &text);
    void bindInt(int index, qint64 value);
    void bindDouble(int index, double value);
    void bindBlob(int index, const QByteArray &bytes);
    // A date to the microsecond: whole milliseconds since 1970 as an
    // integer, like every other date; the microseconds, when there are any,
    // as the fraction of a REAL.
    void bindTimestamp(int index, Timestamp value);
    // Binds a stored value: invalid = NULL, QString, qint64/int, double,
    // bool (0/1), QDateTime (milliseconds since 1970), Timestamp (the same,
    // REAL with a fraction below the millisecond), QByteArray.
    void bindValue(int index, const QVariant &value);

    // True while a row is available; throws on error.
    bool step();
    int columnCount() const;
    bool columnIsNull(int column) const;
    bool columnIsReal(int column) const;
    qint64 columnInt(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
    // The UTF-8 text of each text parameter, kept until it is bound again.
    std::vector<QByteArray> m_text;
};

class Database {
public:
    // How long a statement waits for another connection's lock before it
    // fails with SQLITE_BUSY.
    static constexpr int defaultBusyTimeoutMs = 2000;

    // Opens an existing file (never creates one) or, with an empty path,
    // a private in-memory database. Throws PlatformError.
    static std::shared_ptr<Database> open(const QString &path, bool create, int busyTimeoutMs = defaultBusyTimeoutMs);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const QString &sql);
    // A statement kept for reuse under its text.
    Statement &cached(const QString &sql);
    std::unique_ptr<Statement> prepare(const QString &sql);

    // True when SQLite opened the file for reading only (it does so without
    // an error when the file cannot be written).
    bool isReadOnly() const;
    // The file of the main database; empty for one in memory.
    QString filePath() const;
    // True when the error, or one it wraps, is SQLite's "database is locked"
    // (another connection holds a lock beyond the busy time-out).
    static bool isBusy(const PlatformError &error);

    QString lastMessage() const;
    int lastCode() const;
    PlatformError error(int code, const QString &context) const;

private:
    explicit Database(sqlite3 *db) : m_db(db) {}
    sqlite3 *m_db;
    QHash<QString, std::shared_ptr<Statement>> m_cache;
};

} // namespace kippet::store
