/*
 * Keeps the current page of the introduction and supplies the texts and button titles that go with
 * it. primary(), back() and swipes all move through showPage(), which checks the target and
 * records the direction before it signals. The sign-in answer comes from the controller unless
 * setSignedIn() has fixed one.
 */
#include "views/onboarding/OnboardingState.h"

#include "sync/WharfenSyncController.h"

namespace kippet::onboarding {

OnboardingState::OnboardingState(WharfenSyncController *sync, std::function<void()> onFinished, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
    , m_onFinished(std::move(onFinished))
{
    connect(this, &OnboardingState::pageChanged, this, &OnboardingState::changed);
    connect(this, &OnboardingState::signedInChanged, this, &OnboardingState::changed);
    if (sync) {
        // Passed on without comparing the old and new answers, so signedInChanged can arrive while
        // signedIn() stays the same.
        for (auto signal : {&WharfenSyncController::sessionChanged, &WharfenSyncController::hasLoadedCatalogChanged,
                            &WharfenSyncController::offlineStorageErrorChanged})
            connect(sync, signal, this, &OnboardingState::signedInChanged);
    }
}

OnboardingState::~OnboardingState() = default;

bool OnboardingState::signedIn() const
{
    // A value that has been set wins even when it is false; the controller is then no longer
    // asked.
    if (m_signedIn)
        return *m_signedIn;
    return m_sync && m_sync->isReady();
}

void OnboardingState::setSignedIn(bool signedIn)
{
    m_signedIn = signedIn;
    Q_EMIT signedInChanged();
}

OnboardingState::Page OnboardingState::pageAt(int index) const
{
    switch (index) {
    case 0:
        return {QStringLiteral("Wharfen Kippet"), QStringLiteral("Promo codes, ready when you are"),
                QStringLiteral("Generate App Store promo codes for your apps, share some on your Promo Page, and hand "
                               "the rest out in person or by message."),
                Illustration::tickets};
    case 1:
        return {QStringLiteral("Generate"), QStringLiteral("One tap for a fresh batch"),
                QStringLiteral("Pick an app and Kippet fills in the offer, count and expiry. Change anything, or just "
                               "tap Generate. Codes stop working on their expiry date everywhere."),
                Illustration::generateDemo};
    // Takes every index except 0 and 1, so an index out of range gives this page. Its text depends
    // on signedIn() and has to be read again after signedInChanged.
    default:
        return {QStringLiteral("Hand out"), QStringLiteral("Show a QR or share a few"),
                QStringLiteral("Codes wait on your device, even offline. Mark them handed out once they're sent, and "
                               "Kippet syncs with Wharfen when you're back online.")
                    + (signedIn() ? QString() : signInSentence),
                Illustration::handOutDemo};
    }
}

QString OnboardingState::primaryTitle() const
{
    if (m_page < pageCount - 1)
        return QStringLiteral("Continue");
    return signedIn() ? QStringLiteral("Open Kippet") : QStringLiteral("Sign In to Wharfen");
}

QString OnboardingState::indicatorLabel() const
{
    return QStringLiteral("Page %1 of %2").arg(m_page + 1).arg(pageCount);
}

void OnboardingState::showPage(int target)
{
    if (target < 0 || target >= pageCount || target == m_page)
        return;
    // Compared before m_page is overwritten, so listeners to pageChanged already find the right
    // direction.
    m_forward = m_page < target;
    m_page = target;
    Q_EMIT pageChanged();
}

void OnboardingState::primary()
{
    // On the last page the callback runs whether or not the user is signed in, and the page stays
    // where it is.
    if (m_page + 1 == pageCount) {
        if (m_onFinished)
            m_onFinished();
        return;
    }
    showPage(m_page + 1);
}

void OnboardingState::back()
{
    if (m_page >= 1)
        showPage(m_page - 1);
}

void OnboardingState::dragEnded(qreal dx)
{
    // Dragging left, a negative dx, moves forward. Both comparisons are strict, so a drag of
    // exactly the threshold does nothing.
    if (dx < -swipeThreshold && m_page < pageCount - 1)
        showPage(m_page + 1);
    else if (dx > swipeThreshold && m_page >= 1)
        showPage(m_page - 1);
}

} // namespace kippet::onboarding

#include "moc_OnboardingState.cpp"
