#pragma once

// The first-run introduction as state: which of the three pages shows, the
// direction of the last change (it chooses the slide), each page's texts,
// the buttons' titles, the indicator's spoken label, and the moves by the
// buttons, Return and a horizontal drag. Finishing the last page calls the
// completion given; the introduction itself stores nothing.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace kippet {
class WharfenSyncController;
}

namespace kippet::onboarding {

class OnboardingState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(bool forward READ forward NOTIFY pageChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY changed)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY changed)
    Q_PROPERTY(QString indicatorLabel READ indicatorLabel NOTIFY changed)
public:
    static constexpr int pageCount = 3;
    // A drag changes the page only beyond this many points either way.
    static constexpr qreal swipeThreshold = 60;
    // Shorter drags are not drags at all.
    static constexpr qreal dragMinimumDistance = 30;
    static inline const QString signInSentence = QStringLiteral(" Sign in with your Wharfen account to start.");

    enum class Illustration { tickets, generateDemo, handOutDemo };
    Q_ENUM(Illustration)
    struct Page {
        QString eyebrow;
        QString title;
        QString paragraph;
        Illustration illustration;
    };

    // `sync` (optional) decides `signedIn`: ready for offline work.
    OnboardingState(WharfenSyncController *sync, std::function<void()> onFinished, QObject *parent = nullptr);
    ~OnboardingState() override;

    int page() const { return m_page; }
    bool forward() const { return m_forward; }
    bool signedIn() const;
    void setSignedIn(bool signedIn);

    Page pageAt(int index) const;
    Page currentPage() const { return pageAt(m_page); }
    QString primaryTitle() const;
    bool showsBack() const { return m_page >= 1; }
    QString indicatorLabel() const;

    // The one way the page changes.
    void showPage(int target);
    // The primary button (and Return): the next page, or finishing on the last.
    void primary();
    void back();
    // A drag ended with this horizontal translation.
    void dragEnded(qreal dx);

Q_SIGNALS:
    void pageChanged();
    void signedInChanged();
    void changed();

private:
    QPointer<WharfenSyncController> m_sync;
    std::function<void()> m_onFinished;
    std::optional<bool> m_signedIn;
    int m_page = 0;
    bool m_forward = true;
};

} // namespace kippet::onboarding
