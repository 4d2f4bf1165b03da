#pragma once

// The sentences of the import alert for the failures of one file.

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace kippet {

struct ImportSummary;

// The user-facing description of an import failure: the library's own
// errors (archive, file access, pending publication) by their sentence,
// everything else as the sync controller describes it.
QString importErrorDescription(const std::exception_ptr &error);
// The parser's own refusal of a file's bytes (too large, not text).
bool isCodeFileError(const std::exception_ptr &error);
// The alert for a failed wait, read, expansion or parse of the named file.
QString importFailureMessage(const QString &filename, const std::exception_ptr &error);
// A chosen file that could not be read: without permission, or otherwise.
QString couldNotOpenMessage(const QString &filename);
QString couldNotReadMessage(const QString &filename);
// What was found instead of a file (a folder, a pipe, a device), when that
// is what the read refused; none for any other error.
std::optional<QString> notAFileMessage(const QString &filename, const std::exception_ptr &error);
// The alert for an archive whose code files come to more than the limit
// (by their declared or their unpacked size), when that is the error; none
// otherwise.
std::optional<QString> archiveTooLargeMessage(const QString &filename, const std::exception_ptr &error);
// The notice after a commit of `summary`, of which `staged` added codes wait
// for publication (the publish sheet and the sidebar's finish row speak for
// them): only the others count as added, and a commit whose new codes all
// wait says nothing. None: no notice.
std::optional<QString> importCommitNotice(ImportSummary summary, qsizetype staged, const QStringList &appNames);

} // namespace kippet
