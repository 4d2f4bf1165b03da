#pragma once

// The read-only summary of an offer's Apple details: the kind of codes,
// "Expired" once they have, the details' summary lines and, for more than
// five territories, a disclosure listing them. The content is a plain value
// so the rules are testable without the widget.

#include "library/offer/PromoDetails.h"

#include <QDateTime>
#include <QWidget>

namespace kippet::offermgmt {

struct DetailsSummaryContent {
    bool hasDetails = false;
    QString headerTitle;  // "Reusable custom code" or "One-time codes"
    QString headerSymbol; // "repeat" or "ticket"
    bool expired = false;
    QStringList lines;
    std::optional<QString> territoryTitle; // "View 12 Territory Codes"
    QString territoryList;

    static inline const QString unspecifiedText = QStringLiteral(
        "Purchase details not specified. Edit this offer to add Apple's reference, purchase, and expiration "
        "information.");
    // Worked out when drawn, against `now`.
    static DetailsSummaryContent of(const std::optional<WharfenPromoDetails> &details, const QDateTime &now);
};

class PromoDetailsSummary : public QWidget {
    Q_OBJECT
public:
    PromoDetailsSummary(const std::optional<WharfenPromoDetails> &details, const QDateTime &now,
                        QWidget *parent = nullptr);
    const DetailsSummaryContent &content() const { return m_content; }

private:
    DetailsSummaryContent m_content;
};

} // namespace kippet::offermgmt
