/*
 * Makes random ids and checks or compares their text form by plain character tests.
 */
#include "platform/Uuid.h"

#include <QUuid>

namespace kippet::uuid {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString newCompactLowerId()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

bool sameUuid(QStringView a, QStringView b)
{
    // Two equal texts that are not UUIDs still give false.
    return isUuidText(a) && isUuidText(b) && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isUuidText(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        // Hyphens belong at 8, 13, 18 and 23, which leaves groups of 8, 4, 4, 4 and 12 digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace kippet::uuid
