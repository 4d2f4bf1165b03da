/*
 * Builds the form rows once, then only updates, shows or hides them. Input goes from a row's
 * signal to a setter of the state, whose changed() signal runs refresh(), which writes the state
 * back into the rows. The first show event asks the state to load the policy.
 */
#include "views/offers/WharfenReserveSettings.h"

#include "kit/KippetContainers.h"
#include "views/offers/OfferFormParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offers {

using namespace kippet::kit;

namespace {

// Limits a 64-bit count to what an int can hold. With a 32-bit int, 3000000000 becomes 2147483647,
// where a plain cast would turn it negative.
int shownCount(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

WharfenReserveSettings::WharfenReserveSettings(WharfenSyncController *sync, QWidget *parent)
    : QWidget(parent)
    , m_state(new ReserveSettingsState(sync, this))
{
    using S = ReserveSettingsState;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_section = new FormSection(S::title, S::footer, this);
    m_offline = new KippetCountRow(QStringLiteral("Offline codes"), 25, 0, int(S::offlineMaximum), true, m_section);
    m_share = new QCheckBox(QStringLiteral("Share new codes on Promo Page"), m_section);
    m_web = new KippetCountRow(QStringLiteral("Codes per batch"), 0, 1, int(S::webMaximum), false, m_section);
    m_noPolicy = formLabel(S::noPolicyCaption, TextStyle::Caption, secondaryText, m_section);
    m_waiting = formLabel(S::waitingCaption, TextStyle::Caption, secondaryText, m_section);
    m_save = new QPushButton(QStringLiteral("Save"), m_section);
    m_section->addRow(m_offline);
    m_section->addRow(m_share);
    m_section->addRow(m_web);
    m_section->addRow(m_noPolicy);
    m_section->addRow(m_waiting);
    m_section->addRow(m_save);
    layout->addWidget(m_section);

    connect(m_offline, &KippetCountRow::valueChanged, m_state,
            [state = m_state](int value) { state->setOfflineCount(value); });
    connect(m_web, &KippetCountRow::valueChanged, m_state,
            [state = m_state](int value) { state->setWebCount(value); });
    connect(m_share, &QCheckBox::toggled, m_state, &ReserveSettingsState::setSharesOnPromoPage);
    // The task is not awaited here. Its outcome reaches the button through changed(), which
    // refreshes the title and the enabled state.
    connect(m_save, &QPushButton::clicked, m_state, [this] { m_state->save(); });
    connect(m_state, &ReserveSettingsState::changed, this, &WharfenReserveSettings::refresh);
    // No signal has fired yet, so this first call brings the rows and their visibility in line
    // with the state.
    refresh();
}

void WharfenReserveSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Loaded when the form first shows; showing again (a restore from
    // minimised, a return to this page) keeps what is being edited.
    if (!m_appeared) {
        m_appeared = true;
        m_state->appeared();
    }
}

void WharfenReserveSettings::refresh()
{
    const ReserveSettingsState &s = *m_state;
    {
        // Blocked while written, so that a value set here does not return as an edit; a clamped
        // number could otherwise replace the real count in the state. The blockers end with this
        // scope.
        const QSignalBlocker a(m_offline), b(m_web), c(m_share);
        // Only what changed is set: a number being typed stays until it is
        // committed.
        if (m_offline->value() != shownCount(s.offlineCount()))
            m_offline->setValue(shownCount(s.offlineCount()));
        if (m_web->value() != shownCount(s.webCount()))
            m_web->setValue(shownCount(s.webCount()));
        if (m_share->isChecked() != s.sharesOnPromoPage())
            m_share->setChecked(s.sharesOnPromoPage());
    }
    // At count 0 the row is hidden and the unticked box alone says that nothing is shared.
    m_section->setRowShown(m_web, s.showsWebCount());
    m_section->setRowShown(m_noPolicy, s.showsNoPolicyCaption());
    m_section->setRowShown(m_waiting, s.showsWaitingCaption());
    m_section->setRowShown(m_save, s.showsSaveButton());
    if (m_save->text() != s.saveTitle())
        m_save->setText(s.saveTitle());
    m_save->setEnabled(s.canSave());
}

} // namespace kippet::offers

#include "moc_WharfenReserveSettings.cpp"
