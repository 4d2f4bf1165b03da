#pragma once

// A library store opened on a file or in memory, with its schema version and
// its one main context.
//
// Opening a file checks it before anything is written: a file that is not
// one of our libraries, that is damaged, that carries another schema version
// or lacks a declared column type or unique index is refused with a
// PlatformError (store domain) and left exactly as it was; so is an empty
// file. A file or folder that cannot be written is refused at once
// (storeOpenFailed), not at the first save; a file that another program
// keeps locked beyond the busy time-out is reported as in use (storeInUse),
// never as damaged. A missing file becomes a new library, built under a
// temporary name and moved into place complete.

#include "platform/store/ModelContext.h"
#include "platform/store/StoreSchema.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace kippet::store {

class LiveQuery;

class ModelContainer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultBusyTimeout{2000};

    // Throws PlatformError. busyTimeout: how long a statement waits for
    // another program's lock on the file.
    static std::unique_ptr<ModelContainer> open(const Schema &schema, const QString &path, QObject *parent = nullptr,
                                                std::chrono::milliseconds busyTimeout = defaultBusyTimeout);
    static std::unique_ptr<ModelContainer> inMemory(const Schema &schema, QObject *parent = nullptr);

    ~ModelContainer() override;

    const Schema &schema() const { return m_schema; }
    // The file, empty for an in-memory library.
    const QString &path() const { return m_path; }
    ModelContext *mainContext() const { return m_context; }

    // The value our libraries carry in the SQLite header's application id.
    static constexpr quint32 applicationId = 0x4B505054; // "KPPT"

private:
    ModelContainer(const Schema &schema, QString path, std::shared_ptr<Database> db, QObject *parent);

    Schema m_schema;
    QString m_path;
    std::shared_ptr<Database> m_db;
    ModelContext *m_context = nullptr;
};

} // namespace kippet::store
