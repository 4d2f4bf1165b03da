#pragma once

// One item of the user's Secret Service (libsecret, synchronous calls),
// identified by a schema name and a set of text attributes. The item lives
// in the default collection (the login keyring): on this device only,
// readable while the user's session is unlocked.
//
// Failures throw PlatformError in the secret domain whose code is the
// status number libsecret reported (its GError code).

#include "platform/PlatformError.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace kippet::secret {

class SecretItem {
public:
    SecretItem(QString schemaName, QMap<QString, QString> attributes, QString label);

    // The item's data, or none when there is no such item.
    std::optional<QByteArray> lookup() const;
    // Creates the item, or replaces the data of the existing one.
    void store(const QByteArray &data) const;
    // Deletes the item; false when there was none.
    bool remove() const;

    const QMap<QString, QString> &attributes() const { return m_attributes; }

private:
    QString m_schemaName;
    QMap<QString, QString> m_attributes;
    QString m_label;
};

} // namespace kippet::secret
