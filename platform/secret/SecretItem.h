#pragma once

// One item of the user's Secret Service (libsecret), identified by a schema
// name and a set of text attributes. The item lives in the default
// collection (the login keyring): on this device only, readable while the
// user's session is unlocked.
//
// Every call runs on a worker thread and is awaited: unlocking a locked
// keyring shows a prompt and a slow D-Bus peer may take long, and neither
// may hold up the main thread. A cancellation ends the wait at once with
// CancelledError and cancels the call on the worker (a prompt is
// dismissed); a store that was cancelled may or may not have happened.
//
// Failures throw PlatformError in the secret domain whose code is the
// status number libsecret reported (its GError code).

#include "platform/PlatformError.h"
#include "platform/async/Cancellation.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kippet::secret {

class SecretItem {
public:
    SecretItem(QString schemaName, QMap<QString, QString> attributes, QString label);

    // The item's data, or none when there is no such item. An item that is
    // there but whose keyring stays locked throws (SECRET_ERROR_IS_LOCKED).
    QCoro::Task<std::optional<QByteArray>> lookup(CancellationToken token = {}) const;
    // Creates the item, or replaces the data of the existing one.
    QCoro::Task<void> store(QByteArray data, CancellationToken token = {}) const;
    // Deletes the item; false when there was none.
    QCoro::Task<bool> remove(CancellationToken token = {}) const;

    const QMap<QString, QString> &attributes() const { return m_attributes; }

private:
    QString m_schemaName;
    QMap<QString, QString> m_attributes;
    QString m_label;
};

} // namespace kippet::secret
