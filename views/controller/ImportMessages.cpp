/*
 * Turns the exception left by a failed import step into the sentence the alert shows. The
 * functions that take an error rethrow it inside their own try block, so the catch clauses sort it
 * by type, and a type without a clause ends in a general description, in false or in no text. An
 * empty optional tells the caller that the special sentence does not apply. Nothing is stored
 * here; importCommitNotice alone deals with a finished commit, correcting a count before the
 * summary words it.
 */
#include "views/controller/ImportMessages.h"

#include "library/import/ArchiveReader.h"
#include "library/import/ImportFileReader.h"
#include "library/import/PromoCSVParser.h"
#include "library/importing/ImportStore.h"
#include "sync/WharfenSyncController.h"

#include <algorithm>

namespace kippet {

// The pointer must hold an exception: std::rethrow_exception has no defined result for a null one.
QString importErrorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KippetArchiveReader::ImportError &e) {
        return e.description();
    } catch (const KippetImportFileAccessError &e) {
        return e.description();
    } catch (const PromoImportError &e) {
        return e.description();
    } catch (...) {
        return errorDescription(error);
    }
}

bool isCodeFileError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PromoCSVError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString importFailureMessage(const QString &filename, const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PromoCSVError &e) {
        // Codes other than notText get the size sentence, so a further code in PromoCSVError needs
        // a branch of its own here.
        if (e.code() == PromoCSVError::notText)
            return filename + QStringLiteral(" is not a readable text export.");
        return filename + QStringLiteral(" is larger than 4 MB.");
    } catch (...) {
        return filename + QStringLiteral(": ") + importErrorDescription(error);
    }
}

QString couldNotOpenMessage(const QString &filename)
{
    return QStringLiteral("Kippet couldn\u2019t open ") + filename
        + QStringLiteral(". Choose this file again with the file picker to grant access to just that file.");
}

QString couldNotReadMessage(const QString &filename)
{
    return QStringLiteral("Kippet couldn\u2019t read ") + filename
        + QStringLiteral(". It may have moved or still be downloading. Choose the file again with the file picker.");
}

std::optional<QString> notAFileMessage(const QString &filename, const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KippetImportFileAccessError &e) {
        return QStringLiteral("Kippet couldn\u2019t read ") + filename + QStringLiteral(" because it isn\u2019t a file. ")
               + e.description();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> archiveTooLargeMessage(const QString &filename, const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PromoCSVError &e) {
        if (e.code() != PromoCSVError::tooLarge)
            return std::nullopt;
        return QStringLiteral("The code files in ") + filename + QStringLiteral(" come to more than 4 MB.");
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> importCommitNotice(ImportSummary summary, qsizetype staged, const QStringList &appNames)
{
    // Holds the count between 0 and what was added, so the subtraction below cannot go negative.
    // With 5 added and 2 staged the notice speaks of 3; with 5 and 5 there is none; with 0 added
    // the summary still gives its message.
    const qsizetype waiting = std::clamp<qsizetype>(staged, 0, summary.added);
    if (waiting > 0 && waiting == summary.added)
        return std::nullopt;
    summary.added -= int(waiting);
    return summary.message(appNames);
}

} // namespace kippet
