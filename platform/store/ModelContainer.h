#pragma once

// A library store opened on a file or in memory, with its schema version and
// its one main context.
//
// Opening a file checks it before anything is written: a file that is not
// one of our libraries, that is damaged or that carries another schema
// version is refused with a PlatformError (store domain) and left exactly as
// it was; so is an empty file. A missing file becomes a new library, built
// under a temporary name and moved into place complete.

#include "platform/store/ModelContext.h"
#include "platform/store/StoreSchema.h"

#include <QObject>

#include <memory>

namespace kippet::store {

class LiveQuery;

class ModelContainer : public QObject {
    Q_OBJECT
public:
    // Throws PlatformError.
    static std::unique_ptr<ModelContainer> open(const Schema &schema, const QString &path, QObject *parent = nullptr);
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
