/*
 * Shows the Promo Page form and turns edits into calls on one DistributionState, which holds the
 * values. An edit goes from widget to state, the state signals a change, and refresh writes back
 * whatever differs, with the widgets' signals blocked so that the round ends there. The first show
 * starts the load, so a view that is built but not shown asks for nothing. The standalone sheet
 * puts its own Save around the same view, and both listen to the one state.
 */
#include "views/offermgmt/DistributionView.h"

#include "kit/KippetContainers.h"
#include "kit/OutsideText.h"
#include "views/offermgmt/OfferMgmtParts.h"
#include "views/offers/OfferFormParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

namespace {

// The state counts in 64 bits and the row in int, so larger counts stop at the int limits:
// 3000000000 shows as 2147483647, where a bare cast would wrap to a negative number.
int distributionShownCount(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

DistributionView::DistributionView(DistributionState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *canvas = new offers::FormCanvas(this);
    outer->addWidget(canvas);
    m_header = plainLabel(QString(), TextStyle::Footnote, kit::secondaryText, canvas);
    m_header->setFont(kit::fontFor(TextStyle::Footnote, QFont::DemiBold));
    m_section = new offers::FormSection(QString(), DistributionState::footer, canvas);
    m_switch = new QCheckBox(QStringLiteral("Show on Promo Page"), m_section);
    m_count = new kit::KippetCountRow(QStringLiteral("Codes on Promo Page"), 0, 0, 1, true, m_section);
    m_section->addRow(m_switch);
    m_section->addRow(m_count);
    m_counts = new offers::FormSection(QString(), QString(), canvas);
    m_available = plainLabel(QString(), TextStyle::Body, kit::secondaryText, m_counts);
    m_held = plainLabel(QString(), TextStyle::Body, kit::secondaryText, m_counts);
    m_available->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_held->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_counts->addRow(QStringLiteral("Available to allocate"), m_available);
    m_counts->addRow(QStringLiteral("Already held by devices"), m_held);
    m_loadingRow = new offers::FormSection(QString(), QString(), canvas);
    m_loadingRow->addRow(progressRow(QStringLiteral("Loading Promo Page\u2026"), m_loadingRow));
    m_retrySection = new offers::FormSection(QString(), QString(), canvas);
    m_tryAgain = secondaryButton(QStringLiteral("Try Again"), m_retrySection);
    m_retrySection->addRow(m_tryAgain);
    m_error = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"), Color::kippetDanger,
                                     canvas);
    canvas->sections()->addWidget(m_header);
    canvas->sections()->addWidget(m_section);
    canvas->sections()->addWidget(m_counts);
    canvas->sections()->addWidget(m_loadingRow);
    canvas->sections()->addWidget(m_retrySection);
    canvas->sections()->addWidget(m_error);
    canvas->sections()->addStretch();

    connect(m_switch, &QCheckBox::toggled, m_state, &DistributionState::setEnabled);
    connect(m_count, &kit::KippetCountRow::valueChanged, m_state,
            [state = m_state](int value) { state->setWebCount(value); });
    connect(m_tryAgain, &QPushButton::clicked, m_state, [this] { m_state->load(); });
    connect(m_state, &DistributionState::changed, this, &DistributionView::refresh);
    refresh();
}

DistributionView::~DistributionView()
{
    // The state can be a child of this view, and QWidget deletes children after this body, while
    // signal connections still stand. Cutting them first keeps a late change out of refresh, whose
    // members are gone by then.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void DistributionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flag makes later shows, such as after the view was hidden, skip the load; Try Again is
    // the way to repeat it.
    if (!m_loadStarted && m_state) {
        m_loadStarted = true;
        m_state->load();
    }
}

void DistributionView::refresh()
{
    if (!m_state)
        return;
    const DistributionState &s = *m_state;
    const auto &distribution = s.distribution();
    const WharfenPromoPool pool = s.currentPool();
    // One of three faces shows: the form once a distribution is there, else progress while
    // loading, else Try Again. A failed first load leaves no distribution and no running load, so
    // it ends at Try Again with the error below.
    m_section->setVisible(distribution.has_value());
    m_counts->setVisible(distribution.has_value());
    m_loadingRow->setVisible(!distribution && s.loading());
    m_retrySection->setVisible(!distribution && !s.loading());
    m_tryAgain->setEnabled(!s.isWorking());
    if (const QString header = kit::outsideDisplayText(pool.name); m_header->text() != header)
        m_header->setText(header);
    m_header->setVisible(distribution.has_value());
    // The section is built with an empty title, so assistive tools get the offer's name from the
    // header.
    m_section->setAccessibleName(m_header->text());
    {
        // Setting a widget would emit toggled or valueChanged, which would call the state's setter
        // as if the user had edited and start another refresh.
        const QSignalBlocker a(m_switch), b(m_count);
        if (m_switch->isChecked() != s.enabled())
            m_switch->setChecked(s.enabled());
        m_switch->setEnabled(s.canShowOnPage());
        // Only what changed is set: a number being typed stays until it is
        // committed.
        const QPoint range(0, distributionShownCount(s.stepperMaximum()));
        // The applied range is remembered in a property, which reads as (0, 0) while unset. The
        // upper end is at least 1, so the first pass differs and sets the range.
        if (m_count->property("range").toPoint() != range) {
            m_count->setProperty("range", range);
            m_count->setRange(range.x(), range.y());
        }
        if (m_count->value() != distributionShownCount(s.webCount()))
            m_count->setValue(distributionShownCount(s.webCount()));
    }
    if (distribution) {
        m_available->setText(QString::number(distribution->availableCount));
        m_held->setText(QString::number(distribution->heldCount));
    }
    showCallout(m_error, s.errorMessage());
}

// The state is a child of the sheet and shared with the view, so a save started from the bar acts
// on what the form shows.
DistributionSheet::DistributionSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                     const WharfenPromoPool &pool, QWidget *parent)
    : kit::KippetSheet(parent), m_state(new DistributionState(sync, product, pool, false, this))
{
    setMinimumSize(400, 360);
    setWindowTitle(QStringLiteral("Wharfen Promo Page"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    const SheetBar bar = addSheetBar(this, this, QStringLiteral("Wharfen Promo Page"), QStringLiteral("Cancel"),
                                     QStringLiteral("Save"));
    m_save = bar.confirm;
    QLabel *subtitle = plainLabel(product.name, TextStyle::Subheadline, kit::secondaryText, this);
    subtitle->setAlignment(Qt::AlignHCenter);
    contentLayout()->addWidget(subtitle);
    m_view = new DistributionView(m_state, this);
    contentLayout()->addWidget(m_view, 1);
    // The result of save is dropped: success comes back as dismissRequested, and a failure leaves
    // the sheet open with the error in the view.
    connect(m_save, &QPushButton::clicked, m_state, [this] { m_state->save(); });
    connect(m_state, &DistributionState::dismissRequested, this, &QDialog::accept);
    connect(m_state, &DistributionState::changed, this, &DistributionSheet::refresh);
    refresh();
}

DistributionSheet::~DistributionSheet()
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
}

void DistributionSheet::refresh()
{
    m_save->setText(m_state->saveTitle());
    m_save->setEnabled(m_state->canSave());
}

} // namespace kippet::offermgmt

#include "moc_DistributionView.cpp"
