#include "library/models/LibraryModels.h"

#include <QStringView>

#include <algorithm>

namespace kippet {

namespace {
const QString unassignedAdamId = QStringLiteral("unassigned");
} // namespace

QString CataloguedApp::displayName() const
{
    const QString stored = name();
    return stored.isEmpty() ? fallbackName() : stored;
}

QString CataloguedApp::fallbackName() const
{
    const QString id = adamId();
    if (id == unassignedAdamId)
        return QStringLiteral("Codes without an app");
    return QStringLiteral("App ") + id;
}

QString PromoOffer::displayName() const
{
    const QString trimmed = name().trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Offer") : trimmed;
}

bool PromoOffer::hasPendingPublication() const
{
    return publicationPending() && !publicationDetailsJSON().isEmpty();
}

bool PromoOffer::isPublished() const
{
    return !publishedWorkspaceID().isEmpty();
}

QList<OfferCode *> PromoOffer::unusedCodes() const
{
    QList<OfferCode *> unused;
    for (OfferCode *code : codes()) {
        if (!code->usedAt())
            unused.append(code);
    }
    std::stable_sort(unused.begin(), unused.end(), [](const OfferCode *a, const OfferCode *b) {
        const QDateTime ta = a->importedAt();
        const QDateTime tb = b->importedAt();
        if (ta != tb)
            return ta < tb;
        const QString ca = a->code().normalized(QString::NormalizationForm_C);
        const QString cb = b->code().normalized(QString::NormalizationForm_C);
        // Unicode scalar order: compare as UCS-4.
        return ca.toUcs4() < cb.toUcs4();
    });
    return unused;
}

} // namespace kippet
