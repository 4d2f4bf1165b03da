#pragma once

// The import queue's files on disk, so that files still waiting when the
// application quits come back at its next start. Each member has a folder
// of its own (named by a hash of its workspace and member ids); in it an
// index lists the files in their order, each with its name, and each file's
// bytes are kept once, named by their SHA-256. A file not read yet is kept
// as its location on disk. Writes are atomic (the bytes before the index
// that names them), reads are bounded and checked against their hash.

#include "library/import/ImportFileReader.h"
#include "memberauth/MemberAuthRecords.h"

#include <QList>
#include <QString>

namespace kippet {

class ImportQueueSpool {
public:
    // `folder`: where the members' folders go; empty: nothing is kept.
    explicit ImportQueueSpool(QString folder = {});

    bool isEnabled() const { return !m_folder.isEmpty(); }
    // Keeps exactly `files` for the member, in order; none removes what the
    // member had. A failure is logged: the queue in memory goes on.
    void save(const memberauth::WharfenMemberIdentity &member, const QList<KippetImportFile> &files) const;
    // The member's kept files in order; an entry that cannot be read back
    // whole is left out.
    QList<KippetImportFile> load(const memberauth::WharfenMemberIdentity &member) const;
    QString memberFolder(const memberauth::WharfenMemberIdentity &member) const;

private:
    QString m_folder;
};

} // namespace kippet
