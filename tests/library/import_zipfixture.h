#pragma once

// ZIP archives made in memory for the import tests and benchmarks.

#include <QByteArray>
#include <QList>
#include <QString>

namespace kippet::testing {

struct ZipEntry {
    enum Kind { file, folder, symbolicLink };

    QString name;
    QByteArray data;
    Kind kind = file;
    // Stored without compression, so that tests can find and change its bytes.
    bool stored = false;
};

QByteArray makeZip(const QList<ZipEntry> &entries);

} // namespace kippet::testing
