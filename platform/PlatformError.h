#pragma once

#include <QString>
#include <QVariant>

#include <exception>
#include <memory>
#include <optional>

namespace kippet {

// An error reported by the operating system or a platform service, carried as
// a value: the domain it comes from, its numeric code, a description for the
// user, and the error that caused it (if any). Readers walk the chain of
// underlying errors to tell, for example, a missing permission from a missing
// file.
class PlatformError : public std::exception {
public:
    // Domains used across the application.
    static inline const QString posixDomain = QStringLiteral("posix");      // errno values
    static inline const QString fileDomain = QStringLiteral("file");        // file-system operations
    static inline const QString urlDomain = QStringLiteral("url");          // network loading
    static inline const QString secretDomain = QStringLiteral("secret");    // Secret Service
    static inline const QString storeDomain = QStringLiteral("store");      // library store (SQLite)

    // Codes of the file domain.
    enum FileCode : int {
        fileReadUnknown = 256,
        fileReadNoPermission = 257,
        fileReadNoSuchFile = 260,
        fileReadTooLarge = 263,
        fileWriteUnknown = 512,
        fileWriteNoPermission = 513,
    };
    // Codes of the url domain.
    enum UrlCode : int {
        urlUnknown = -1,
        urlCancelled = -999,
        urlBadURL = -1000,
        urlTimedOut = -1001,
        urlCannotFindHost = -1003,
        urlCannotConnect = -1004,
        urlConnectionLost = -1005,
        urlNotConnected = -1009,
        urlBadServerResponse = -1011,
        urlCannotParseResponse = -1017,
        urlNoPermissionsToReadFile = -1102,
        urlDataLengthExceedsMaximum = -1103,
        urlSecureConnectionFailed = -1200,
    };

    PlatformError() = default;
    PlatformError(QString domain, qint64 code, QString description,
                  std::optional<PlatformError> underlying = std::nullopt);

    // Builds a posix-domain error from errno and a short context ("open", ...).
    static PlatformError fromErrno(int errnoValue, const QString &context = {});

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QString &description() const { return m_description; }
    // The error that caused this one, or nullptr.
    const PlatformError *underlying() const { return m_underlying.get(); }

    bool is(const QString &domain, qint64 code) const { return m_domain == domain && m_code == code; }

    const char *what() const noexcept override;

private:
    QString m_domain;
    qint64 m_code = 0;
    QString m_description;
    std::shared_ptr<const PlatformError> m_underlying;
    mutable QByteArray m_what;
};

} // namespace kippet
