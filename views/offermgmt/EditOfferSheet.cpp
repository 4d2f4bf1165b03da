/*
 * Holds two pages in one sheet: the edit form, built once, and a host for the Promo Page editor,
 * which is made on each visit and deleted on return. Each page has its own state and Save, but the
 * sync controller is shared, so work started on one also disables the form's Save and toolbar.
 * m_distribution is both the pointer to the pushed editor and the mark that it is in front:
 * showPromoPage sets it and showForm clears it.
 */
#include "views/offermgmt/EditOfferSheet.h"

#include "kit/KippetContainers.h"
#include "kit/KippetSymbol.h"
#include "views/offermgmt/DistributionView.h"
#include "views/offermgmt/OfferMgmtParts.h"
#include "views/offers/OfferClassifyForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kippet::offermgmt {

using kit::TextStyle;

EditOfferSheet::EditOfferSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                               const WharfenPromoPool &pool, QWidget *parent)
    : kit::KippetSheet(parent), m_state(new EditOfferState(sync, product, pool, this))
{
    setMinimumSize(480, 680);
    setWindowTitle(QStringLiteral("Edit Offer"));
    contentLayout()->setContentsMargins(0, 0, 0, 0);
    contentLayout()->setSpacing(0);
    m_pages = new QStackedWidget(this);
    contentLayout()->addWidget(m_pages, 1);

    // The form page: its bar, the toolbar, the form, the banner.
    m_formPage = new QWidget(m_pages);
    auto *formLayout = new QVBoxLayout(m_formPage);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    const SheetBar bar = addSheetBar(this, m_formPage, QStringLiteral("Edit Offer"), QStringLiteral("Cancel"),
                                     QStringLiteral("Save"));
    m_title = bar.title;
    m_cancel = bar.cancel;
    m_save = bar.confirm;
    QLabel *subtitle = plainLabel(product.name, TextStyle::Subheadline, kit::secondaryText, m_formPage);
    subtitle->setAlignment(Qt::AlignHCenter);
    formLayout->addWidget(subtitle);
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(16, 6, 16, 6);
    tools->setSpacing(8);
    m_promoPage = makeHeaderButton(QStringLiteral("Wharfen Promo Page"), m_formPage);
    m_promoPage->setToolTip(QStringLiteral("Public codes on your Wharfen Promo Page"));
    kit::setButtonSymbol(m_promoPage, QStringLiteral("globe"), Color::kippetInk);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press the
    // focused one instead of Save.
    m_promoPage->setAutoDefault(false);
    m_reload = makeHeaderButton(QStringLiteral("Reload Latest from Wharfen"), m_formPage);
    m_reload->setToolTip(QStringLiteral("Reload Latest from Wharfen"));
    kit::setButtonSymbol(m_reload, QStringLiteral("arrow.clockwise"), Color::kippetInk);
    m_reload->setAutoDefault(false);
    tools->addWidget(m_promoPage);
    tools->addWidget(m_reload);
    tools->addStretch();
    formLayout->addLayout(tools);
    formLayout->addWidget(new offers::OfferClassifyForm(m_state->form(), m_formPage), 1);
    m_banner = new kit::KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"),
                                      Color::kippetDanger, m_formPage);
    m_banner->setContentsMargins(20, 10, 20, 10);
    formLayout->addWidget(m_banner);
    m_pages->addWidget(m_formPage);

    // The Promo Page page: back, its title, its own Save; no Cancel.
    m_promoPageHost = new QWidget(m_pages);
    auto *promoLayout = new QVBoxLayout(m_promoPageHost);
    promoLayout->setContentsMargins(0, 0, 0, 0);
    promoLayout->setSpacing(0);
    const SheetBar promoBar =
        addSheetBar(nullptr, m_promoPageHost, QStringLiteral("Wharfen Promo Page"), QString(), QStringLiteral("Save"));
    m_promoSave = promoBar.confirm;
    m_back = makeHeaderButton(QStringLiteral("\u2039 Edit Offer"), m_promoPageHost);
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setAutoDefault(false);
    m_back->setShortcut(QKeySequence::Back);
    // The back button goes into the leading box of the bar. This counts on addSheetBar having put
    // the bar first in the page's layout, with a widget that has a QHBoxLayout as its first item.
    if (auto *row = qobject_cast<QHBoxLayout *>(promoLayout->itemAt(0)->layout())) {
        if (auto *leading = row->itemAt(0)->widget())
            qobject_cast<QHBoxLayout *>(leading->layout())->insertWidget(0, m_back);
    }
    QLabel *promoSubtitle = plainLabel(product.name, TextStyle::Subheadline, kit::secondaryText, m_promoPageHost);
    promoSubtitle->setObjectName(QStringLiteral("promoPageSubtitle"));
    promoSubtitle->setAlignment(Qt::AlignHCenter);
    promoLayout->addWidget(promoSubtitle);
    m_pages->addWidget(m_promoPageHost);

    connect(m_promoPage, &QPushButton::clicked, this, &EditOfferSheet::showPromoPage);
    connect(m_back, &QPushButton::clicked, this, &EditOfferSheet::showForm);
    connect(m_reload, &QPushButton::clicked, m_state, [this] { m_state->reloadLatest(); });
    connect(m_save, &QPushButton::clicked, m_state, [this] { m_state->save(); });
    connect(m_state, &EditOfferState::dismissRequested, this, &QDialog::accept);
    connect(m_state, &EditOfferState::changed, this, &EditOfferSheet::refresh);
    // Escape on the pushed page goes back rather than closing the sheet.
    setCancelAction([this] {
        // Going back drops unsaved Promo Page edits, as their state is deleted with the page, but
        // leaves the form's edits in place.
        if (m_distribution)
            showForm();
        else
            reject();
    });
    refresh();
}

EditOfferSheet::~EditOfferSheet()
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    // The pushed editor's state has its own connections to the sheet, one of which writes to
    // m_promoSave, so it is cut off too before the child widgets are deleted.
    if (m_distribution && m_distribution->state())
        disconnect(m_distribution->state(), nullptr, this, nullptr);
}

void EditOfferSheet::showPromoPage()
{
    // The checks also cover calls that don't come through the button, and keep a second editor
    // from being stacked on the first. The controller must exist because it is dereferenced below.
    if (m_distribution || !m_state || !m_state->sync() || !m_state->canUseToolbar())
        return;
    auto *state = new DistributionState(*m_state->sync(), m_state->product(), m_state->pool(), true);
    m_distribution = new DistributionView(state, m_promoPageHost);
    // Made without a parent because the view needs the state first. From here the view owns it, so
    // deleting the view ends both.
    state->setParent(m_distribution);
    m_promoPageHost->layout()->addWidget(m_distribution);
    const auto refreshSave = [this, state] {
        m_promoSave->setText(state->saveTitle());
        m_promoSave->setEnabled(state->canSave());
    };
    connect(state, &DistributionState::changed, this, refreshSave);
    // m_promoSave outlives each pushed editor, so its connection is kept to be cut in showForm.
    // Otherwise a second visit that starts before the first state is deleted would make one click
    // save through both.
    m_promoSaveClicked = connect(m_promoSave, &QPushButton::clicked, state, [state] { state->save(); });
    // A saved Promo Page returns to the form.
    connect(state, &DistributionState::dismissRequested, this, &EditOfferSheet::showForm);
    refreshSave();
    // Bringing the host to the front shows the editor, whose first show starts the load; the
    // connections above are in place by then and catch its signals.
    m_pages->setCurrentWidget(m_promoPageHost);
    setDefaultButton(m_promoSave);
}

void EditOfferSheet::showForm()
{
    if (m_distribution) {
        disconnect(m_distribution->state(), nullptr, this, nullptr);
        disconnect(m_promoSaveClicked);
        m_distribution->hide();
        // This can be running inside the state's own dismissRequested, emitted from its save, so
        // the editor must not be destroyed on the spot. It stays in the host's layout until the
        // event loop deletes it, hence the hide.
        m_distribution->deleteLater();
        // Cleared now rather than when the deletion happens, so that Escape closes the sheet and a
        // new visit can start at once.
        m_distribution = nullptr;
    }
    m_pages->setCurrentWidget(m_formPage);
    setDefaultButton(m_save);
}

void EditOfferSheet::refresh()
{
    if (!m_state)
        return;
    m_save->setEnabled(m_state->canSave());
    m_promoPage->setEnabled(m_state->canUseToolbar());
    m_reload->setEnabled(m_state->canUseToolbar());
    showCallout(m_banner, m_state->errorMessage());
}

} // namespace kippet::offermgmt

#include "moc_EditOfferSheet.cpp"
