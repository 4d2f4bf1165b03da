#pragma once

// Where this installation keeps its offline files: one folder and this
// device's id. A plain value; the sync controller hands copies to the
// code-generation controller and the availability coordinator, whose files
// lie next to the offline snapshots.

#include <QString>

namespace kippet {

struct WharfenOfflineStore {
    // Absolute path of the folder that holds every offline file.
    QString root;
    // This device's id (the text form of a UUID), sent as "deviceId".
    QString deviceID;

    bool operator==(const WharfenOfflineStore &) const = default;
};

} // namespace kippet
