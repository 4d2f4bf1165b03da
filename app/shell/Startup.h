#pragma once

// The first steps of a run: where the update plug-in is looked for, and the
// library, opened from its file or, when that fails, kept in memory for the
// run with the failure's text for the window. A file that cannot be opened
// is never recreated, written or removed.

#include "platform/store/ModelContainer.h"

#include <QString>

#include <memory>
#include <optional>

namespace kippet::app {

struct LibraryOpening {
    std::unique_ptr<store::ModelContainer> container;
    // The failure's description; none when the file opened.
    std::optional<QString> persistenceError;
};

// The library file in the application's data folder.
QString defaultLibraryPath();
// The folder beside the library file that keeps the import queue's files
// across a quit: they belong with the library they are committed to.
QString importSpoolFolderFor(const QString &libraryPath);
// Opens the library at `path`; on failure an in-memory library. Ends the
// program when even that cannot be made.
LibraryOpening openLibrary(const QString &path);

// The installed binary finds the plug-in in the installed library folder
// (fixed when it was built); a binary run from anywhere else uses the
// "plugins" folder beside it.
QString pluginsFolder();
QString pluginsFolderFor(const QString &binaryFolder);
// Where `cmake --install` puts the binary and the plug-in, as built in.
QString installedBinaryFolder();
QString installedPluginsFolder();

} // namespace kippet::app
