/*
 * Creates, checks and opens library files, and ties each connection to a ModelContext. A missing
 * file is first built under a temporary name and renamed; an existing one has its header checked
 * before SQLite sees it. Both then take the same path: open the connection, require write access,
 * probe the content against the schema, configure, and only then construct the container. A
 * library in memory is configured and filled directly, with no probe. Failures reach the caller as
 * store errors whose code tells a damaged, foreign, incompatible or busy library apart.
 */
#include "platform/store/ModelContainer.h"
#include "platform/store/Database.h"
#include "platform/store/StoreSql.h"
#include "platform/storage/StateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <cerrno>
#include <unistd.h>

namespace kippet::store {

namespace {

const QString metaTable = QStringLiteral("_kippet_store");

PlatformError storeError(StoreErrorCode code, const QString &text, std::optional<PlatformError> underlying = std::nullopt)
{
    return PlatformError(PlatformError::storeDomain, code, text, std::move(underlying));
}

void createTables(Database &db, const Schema &schema)
{
    // SQLite keeps this number in the file header, where open() compares it before it lets SQLite
    // read an existing file.
    db.exec(QStringLiteral("PRAGMA application_id = %1").arg(qint64(ModelContainer::applicationId)));
    // One transaction covers all tables and the version row. If a statement throws, COMMIT is not
    // reached and closing the connection rolls the work back.
    db.exec(QStringLiteral("BEGIN"));
    db.exec(QStringLiteral("CREATE TABLE %1 (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)").arg(sql::quoted(metaTable)));
    auto insert = db.prepare(QStringLiteral("INSERT INTO %1 (key, value) VALUES (?, ?)").arg(sql::quoted(metaTable)));
    insert->bindText(1, QStringLiteral("schemaVersion"));
    insert->bindText(2, schema.version);
    insert->step();
    for (const EntityDescription *entity : schema.entities) {
        for (const QString &statement : sql::createStatements(*entity, schema))
            db.exec(statement);
    }
    db.exec(QStringLiteral("COMMIT"));
}

// Every table and column that the schema needs must be there with its
// declared type, its NOT NULL and primary key, and a unique index for each
// unique field: a file stripped of its constraints would take rows that
// break them.
void checkTables(Database &db, const Schema &schema, const QString &path)
{
    // Only builds the error; the callers below throw it.
    auto lacking = [&](const QString &what, const QString &table) {
        return storeError(storeIncompatibleSchema, QStringLiteral("The library %1 lacks %2 of %3.").arg(path, what, table));
    };
    for (const EntityDescription *entity : schema.entities) {
        for (const sql::TableSpec &table : sql::expectedTables(*entity)) {
            struct Declared {
                QString type;
                bool notNull;
                bool primaryKey;
            };
            QHash<QString, Declared> present;
            // In table_info, column 1 is the name, 2 the type, 3 the NOT NULL flag and 5 the
            // position in the primary key, 0 for none. A missing table gives no rows rather than
            // an error, so it is reported as lacking its first expected field.
            auto info = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(sql::quoted(table.name)));
            while (info->step())
                present.insert(info->columnText(1), {info->columnText(2).toUpper(), info->columnInt(3) != 0, info->columnInt(5) != 0});

            // Columns that carry a single-column unique index.
            QSet<QString> uniqueColumns;
            auto indexes = db.prepare(QStringLiteral("PRAGMA index_list(%1)").arg(sql::quoted(table.name)));
            QStringList uniqueIndexes;
            while (indexes->step()) {
                if (indexes->columnInt(2) != 0 && indexes->columnInt(4) == 0) // unique, not partial
                    uniqueIndexes.append(indexes->columnText(1));
            }
            for (const QString &index : std::as_const(uniqueIndexes)) {
                auto columns = db.prepare(QStringLiteral("PRAGMA index_info(%1)").arg(sql::quoted(index)));
                QStringList names;
                while (columns->step())
                    names.append(columns->columnText(2));
                // A unique index over two columns (a, b) still lets a repeat with different b, so
                // only an index on a single column proves that column unique.
                if (names.size() == 1)
                    uniqueColumns.insert(names.first());
            }

            // Columns that the schema does not name are ignored, but an expected one must match
            // exactly: an additional NOT NULL is refused just like a missing one.
            for (const sql::ColumnSpec &column : table.columns) {
                const auto it = present.constFind(column.name);
                if (it == present.constEnd())
                    throw lacking(QStringLiteral("the field %1").arg(column.name), table.name);
                if (it->type != column.type || it->notNull != column.notNull || it->primaryKey != column.primaryKey)
                    throw lacking(QStringLiteral("the declared type %1%2%3 of the field %4")
                                      .arg(column.type, column.primaryKey ? QStringLiteral(" PRIMARY KEY") : QString(),
                                           column.notNull ? QStringLiteral(" NOT NULL") : QString(), column.name),
                                  table.name);
                if (column.unique && !uniqueColumns.contains(column.name))
                    throw lacking(QStringLiteral("the unique index of the field %1").arg(column.name), table.name);
            }
        }
    }
}

// Checks an existing file without writing to it. Throws when it is not a
// library of this schema.
void probeFile(Database &db, const Schema &schema, const QString &path)
{
    try {
        auto check = db.prepare(QStringLiteral("PRAGMA quick_check"));
        QStringList problems;
        while (check->step())
            problems.append(check->columnText(0));
        // A sound file gives the single row "ok"; otherwise each row describes a problem, and the
        // message quotes at most three.
        if (problems != QStringList{QStringLiteral("ok")})
            throw storeError(storeDamaged, QStringLiteral("The library file %1 is damaged (%2).")
                                               .arg(path, problems.mid(0, 3).join(QStringLiteral("; "))));
    } catch (const PlatformError &error) {
        // The error thrown just above passes unchanged, and a lock goes on to probe(), which
        // reports it as in use. Any other SQLite failure during the check counts as damage.
        if (error.code() == storeDamaged || Database::isBusy(error))
            throw;
        throw storeError(storeDamaged, QStringLiteral("The library file %1 is damaged (%2).").arg(path, error.description()), error);
    }

    QString version;
    try {
        auto meta = db.prepare(QStringLiteral("SELECT value FROM %1 WHERE key = ?").arg(sql::quoted(metaTable)));
        meta->bindText(1, QStringLiteral("schemaVersion"));
        // Without a row the version stays empty, which is refused below as not a library.
        if (meta->step())
            version = meta->columnText(0);
    } catch (const PlatformError &error) {
        if (Database::isBusy(error))
            throw;
        throw storeError(storeNotALibrary, QStringLiteral("The file %1 is not a Wharfen Kippet library.").arg(path), error);
    }
    if (version.isEmpty())
        throw storeError(storeNotALibrary, QStringLiteral("The file %1 is not a Wharfen Kippet library.").arg(path));
    if (version != schema.version)
        throw storeError(storeIncompatibleSchema,
                         QStringLiteral("The library %1 has schema version %2; this version of Wharfen Kippet opens version %3 only.")
                             .arg(path, version, schema.version));
    checkTables(db, schema, path);
}

void probe(Database &db, const Schema &schema, const QString &path)
{
    // Makes SQLite refuse writes on this connection while the content is still unproven. It is
    // lifted only after success; after a failure open() drops the connection.
    db.exec(QStringLiteral("PRAGMA query_only = 1"));
    try {
        probeFile(db, schema, path);
    } catch (const PlatformError &error) {
        // Only a failed integrity check makes a library damaged: a lock held
        // by another program says nothing about the file.
        if (Database::isBusy(error))
            throw storeError(storeInUse,
                             QStringLiteral("The library %1 is in use by another program. Quit the other program, then open "
                                            "the library again.").arg(path),
                             error);
        throw;
    }
    db.exec(QStringLiteral("PRAGMA query_only = 0"));
}

// SQLite opens a file it may not write for reading only, and a folder where
// it may not create its journal fails only at the first save; both are
// refused before the user does any work in the library.
void requireWritable(const Database &db, const QString &path)
{
    if (db.isReadOnly())
        throw storeError(storeOpenFailed,
                         QStringLiteral("The library %1 cannot be opened: the file cannot be written. Check its permissions.").arg(path));
    const QString folder = QFileInfo(path).absolutePath();
    // SQLite creates its journal beside the library, which takes write permission on the folder to
    // add the entry and search permission to reach it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw storeError(storeOpenFailed,
                         QStringLiteral("The library %1 cannot be opened: its folder %2 cannot be written. Check its permissions.")
                             .arg(path, folder),
                         PlatformError::fromErrno(errno, QStringLiteral("access")));
}

void configure(Database &db)
{
    db.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    db.exec(QStringLiteral("PRAGMA synchronous = FULL"));
}

} // namespace

ModelContainer::ModelContainer(const Schema &schema, QString path, std::shared_ptr<Database> db, QObject *parent)
    : QObject(parent), m_schema(schema), m_path(std::move(path)), m_db(std::move(db))
{
    // The parameter db has been moved from by now, so the context is given the member.
    m_context = new ModelContext(m_db, m_schema, this);
}

ModelContainer::~ModelContainer()
{
    // As a child object the context would otherwise be deleted by ~QObject, after m_db and
    // m_schema are already gone.
    delete m_context;
    m_context = nullptr;
}

std::unique_ptr<ModelContainer> ModelContainer::inMemory(const Schema &schema, QObject *parent)
{
    // The empty path selects a private database in memory, which vanishes with its connection.
    auto db = Database::open(QString(), true);
    configure(*db);
    createTables(*db, schema);
    return std::unique_ptr<ModelContainer>(new ModelContainer(schema, QString(), std::move(db), parent));
}

std::unique_ptr<ModelContainer> ModelContainer::open(const Schema &schema, const QString &path, QObject *parent,
                                                     std::chrono::milliseconds busyTimeout)
{
    const QFileInfo info(path);
    // A link, even a dangling one, would have the library made or read
    // wherever it points.
    if (statefile::isSymbolicLink(path))
        throw storeError(storeNotALibrary, QStringLiteral("%1 is not a Wharfen Kippet library file.").arg(path));
    if (!info.exists()) {
        // Build the new library under a temporary name, then move it in
        // place; a crash never leaves a half-made library behind.
        const QString temporary = path + QStringLiteral(".new");
        // A run that stopped before the rename may have left this file, and createPrivateFile()
        // fails when anything exists under the name.
        QFile::remove(temporary);
        try {
            // Creating the file first gives it mode 0600 before any content is written. SQLite
            // accepts an empty file as a new database, so the open below needs no create flag.
            statefile::createPrivateFile(temporary);
        } catch (const PlatformError &error) {
            throw storeError(storeOpenFailed, QStringLiteral("The library file %1 could not be created: %2")
                                                  .arg(path, error.description()), error);
        }
        try {
            // The connection lives only in this block, so it is closed before the file is renamed,
            // or before it is removed in the handler.
            auto db = Database::open(temporary, false);
            createTables(*db, schema);
        } catch (...) {
            QFile::remove(temporary);
            throw;
        }
        QFile::remove(temporary + QStringLiteral("-journal"));
        // QFile::rename does not overwrite, so a library that appeared at the path in the meantime
        // is kept and this attempt fails.
        if (!QFile::rename(temporary, path)) {
            QFile::remove(temporary);
            throw storeError(storeOpenFailed, QStringLiteral("The library file %1 could not be created.").arg(path));
        }
    } else {
        if (!info.isFile())
            throw storeError(storeNotALibrary, QStringLiteral("%1 is not a Wharfen Kippet library file.").arg(path));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw storeError(storeOpenFailed, QStringLiteral("The library file %1 could not be read: %2").arg(path, file.errorString()));
        // An SQLite file starts with a 100-byte header. Anything shorter, an empty file included,
        // is refused, and the explicit length 16 makes the signature's closing zero byte part of
        // the comparison.
        const QByteArray header = file.read(100);
        file.close();
        if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
            throw storeError(storeNotALibrary, QStringLiteral("The file %1 is not a Wharfen Kippet library.").arg(path));
        // The application id is stored big-endian in bytes 68 to 71: 01 02 03 04 reads as
        // 0x01020304. The cast to quint8 comes first because a signed char of 0xFF would otherwise
        // widen to 0xFFFFFFFF and spoil the higher bytes.
        const quint32 appId = (quint32(quint8(header[68])) << 24) | (quint32(quint8(header[69])) << 16)
            | (quint32(quint8(header[70])) << 8) | quint32(quint8(header[71]));
        if (appId != applicationId)
            throw storeError(storeNotALibrary, QStringLiteral("The file %1 is not a Wharfen Kippet library.").arg(path));
    }

    // Without the create flag, a file that has vanished since the checks gives an error instead of
    // a new empty database. The time-out already applies to the probe, so a locked library is
    // reported as in use once it has passed.
    auto db = Database::open(path, false, int(busyTimeout.count()));
    requireWritable(*db, path);
    probe(*db, schema, path);
    configure(*db);
    return std::unique_ptr<ModelContainer>(new ModelContainer(schema, path, std::move(db), parent));
}

} // namespace kippet::store

#include "moc_ModelContainer.cpp"
