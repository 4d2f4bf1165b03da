#pragma once

// What a verification badge, its popover and an activation countdown show
// for what Apple reported about an offer or a batch. The views never read
// the verification records themselves; they ask for a presentation here.
//
// `symbol` names the original platform's system symbol (for example
// "checkmark.seal.fill"); it stays that identifier, and the UI kit maps it
// to a drawable icon. Dates in the texts are written in the current locale
// and the system time zone. All functions are pure: callers that run a
// countdown pass the instant of their timeline as `now`.

#include "library/offer/AppleVerification.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kippet {

// The estimated activation window (both ends included).
struct ActivationWindow {
    QDateTime start;
    QDateTime end;

    bool operator==(const ActivationWindow &) const = default;
};

struct AppleVerificationPresentation {
    QString title;
    QString symbol;
    QString detail;
    std::optional<ActivationWindow> activationWindow; // while a countdown runs
    bool partialActivation = false;                   // only some codes of the offer activate

    bool operator==(const AppleVerificationPresentation &) const = default;

    // "Not verified": Apple has confirmed nothing.
    static const AppleVerificationPresentation &notVerified();

    // Apple's batch metadata status ("active", "activating", "inactive",
    // "expired", "recheck"; anything else is not verified) with the time of
    // the last check (internet date-time text).
    static AppleVerificationPresentation batchMetadata(const QString &status, const std::optional<QString> &checkedAt);

    // The countdown of a batch that the service generated.
    static AppleVerificationPresentation activationStatus(const WharfenActivationTiming &timing, const QDateTime &now);

    static AppleVerificationPresentation batchStatus(const WharfenAppleBatchVerification &batch, const QDateTime &now);

    static AppleVerificationPresentation offerStatus(const WharfenAppleOfferVerification &offer, const QDateTime &now);
};

} // namespace kippet
