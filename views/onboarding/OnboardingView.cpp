/*
 * Builds a fixed frame of backdrop, page area, indicator and buttons once, and a fresh page widget
 * for every page change. Clicks, Return and mouse drags are handed to the state, which decides
 * whether the page changes; its pageChanged signal then leads back here, where the new page
 * replaces the old one, with a slide if motion is allowed. The constructor puts up the first page
 * itself, so the later handlers find a page to work on. The state is held by a plain pointer and
 * must outlive the view.
 */
#include "views/onboarding/OnboardingView.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetMotion.h"
#include "kit/KippetTickets.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kippet::onboarding {

using namespace kippet::kit;

namespace {
// The label has no parent yet; it gets one when the layout holding it is attached to a widget.
QLabel *pageLabel(const QString &text, const QFont &font, const DynamicColor &color)
{
    QLabel *label = textLabel(text, font, color);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

// ---- PageIndicator ----

PageIndicator::PageIndicator(QWidget *parent)
    : QWidget(parent)
{
    // Fixed both ways, so the layout gives exactly the size hint and does not stretch the row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// `page` counts from 0 but is spoken from 1: setPage(0, 3) reads "Page 1 of 3". The count changes
// the width, hence updateGeometry besides the repaint.
void PageIndicator::setPage(int page, int count)
{
    m_page = page;
    m_count = count;
    setAccessibleName(QStringLiteral("Page %1 of %2").arg(page + 1).arg(count));
    updateGeometry();
    update();
}

// One capsule of 20, the others of 7, with gaps of 8: three pages give 20 + 14 + 16 = 50 by 7. The
// width does not depend on which page is current, so the row keeps its place as pages change.
QSize PageIndicator::sizeHint() const { return {20 + (m_count - 1) * 7 + (m_count - 1) * 8, 7}; }

void PageIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Zero at the hinted size; a wider widget gets the row centred. With the second of three pages
    // current, the capsules start at 0, 15 and 43 and the last one ends at 50.
    qreal x = (width() - sizeHint().width()) / 2.0;
    for (int i = 0; i < m_count; ++i) {
        const qreal w = i == m_page ? 20 : 7;
        painter.setBrush(resolve(i == m_page ? Color::kippetAccent : Color::kippetHairline, this));
        painter.drawRoundedRect(QRectF(x, 0, w, 7), 3.5, 3.5);
        x += w + 8;
    }
}

// ---- OnboardingView ----

OnboardingView::OnboardingView(OnboardingState *state, GenerateDemo::ChipFactory chip, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_chip(std::move(chip))
{
    // Lets the view itself hold the keyboard focus, which showEvent gives it and keyPressEvent
    // relies on.
    setFocusPolicy(Qt::StrongFocus);
    useKitPalette(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new KippetBackdrop(this);
    outer->addWidget(backdrop);
    auto *column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pageArea = new QWidget(backdrop);
    m_pageArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The filter serves two ends here: drags that start beside the page's content, and the area's
    // resizes, which the page must follow because no layout manages it.
    m_pageArea->installEventFilter(this);
    column->addWidget(m_pageArea, 1);

    m_indicator = new PageIndicator(backdrop);
    column->addWidget(m_indicator, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    auto *buttons = new QWidget(backdrop);
    buttons->setMaximumWidth(420 + 48);
    setFullWidthButtons(buttons, true);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(24, 0, 24, 28);
    row->setSpacing(12);
    m_back = new KippetActionButton(QStringLiteral("Back"), {},
                                    {KippetActionButtonStyle::Kind::Secondary, Color::kippetAccent}, buttons);
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setFixedWidth(100);
    m_primary = new KippetActionButton(state->primaryTitle(), {},
                                       {KippetActionButtonStyle::Kind::Primary, Color::kippetAccent}, buttons);
    m_primary->setDefault(true);
    row->addWidget(m_back);
    row->addWidget(m_primary, 1);
    column->addWidget(buttons, 0, Qt::AlignHCenter);
    // Centred alignment gives the row its hinted width instead of the full column, so this minimum
    // sets the floor: the row stays between 360 and 468 wide, side margins included.
    buttons->setMinimumWidth(std::min(420 + 48, 360));

    connect(m_back, &QPushButton::clicked, state, &OnboardingState::back);
    connect(m_primary, &QPushButton::clicked, state, &OnboardingState::primary);
    connect(state, &OnboardingState::pageChanged, this, [this] { showCurrentPage(true); });
    // Changes the label in place instead of building the page again, so there is no slide and the
    // illustration keeps running.
    connect(state, &OnboardingState::signedInChanged, this, [this] {
        // The last page's paragraph and button follow readiness.
        if (m_state->page() == OnboardingState::pageCount - 1)
            paragraphLabel()->setText(m_state->currentPage().paragraph);
        refreshTexts();
    });
    // Nothing is on screen yet, so there is nothing to slide away from.
    showCurrentPage(false);
}

// Finds the label by the object name given in buildPage. During a slide m_pageWidget is already
// the new page, so the leaving page's labels are not found.
QLabel *OnboardingView::titleLabel() const
{
    return m_pageWidget ? m_pageWidget->findChild<QLabel *>(QStringLiteral("onboardingTitle")) : nullptr;
}

QLabel *OnboardingView::paragraphLabel() const
{
    return m_pageWidget ? m_pageWidget->findChild<QLabel *>(QStringLiteral("onboardingParagraph")) : nullptr;
}

// Searches by type, so it gives null on a page with another illustration.
GenerateDemo *OnboardingView::generateDemo() const
{
    return m_pageWidget ? m_pageWidget->findChild<GenerateDemo *>() : nullptr;
}

HandOutDemo *OnboardingView::handOutDemo() const
{
    return m_pageWidget ? m_pageWidget->findChild<HandOutDemo *>() : nullptr;
}

// Returns the page as a hidden child of the page area, outside any layout; the caller sets its
// geometry and shows it.
QWidget *OnboardingView::buildPage(const OnboardingState::Page &page)
{
    auto *scroll = new QScrollArea(m_pageArea);
    // The content follows the viewport's width, so long texts wrap and a low window scrolls
    // vertically. Sideways scrolling is off, which leaves horizontal movement to the page drags.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport, the scroll area nor the content fills its background, so the backdrop
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 0, 24, 0);
    layout->setSpacing(28);
    // This stretch and the one at the end centre the content in a tall area; the fixed spacings
    // beside them remain when there is no room to spare.
    layout->addStretch(1);
    layout->addSpacing(20);
    QWidget *illustration = nullptr;
    switch (page.illustration) {
    case OnboardingState::Illustration::tickets:
        illustration = new TicketStack(1.0);
        break;
    case OnboardingState::Illustration::generateDemo:
        // The factory is passed on and not moved out, since going back and forth builds this page
        // again.
        illustration = new GenerateDemo(m_chip);
        break;
    case OnboardingState::Illustration::handOutDemo:
        illustration = new HandOutDemo;
        break;
    }
    layout->addWidget(illustration, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(10);
    QLabel *eyebrow = pageLabel(page.eyebrow, fontFor(TextStyle::Subheadline, QFont::DemiBold), Color::kippetAccent);
    QFont titleFont = fontFor(TextStyle::LargeTitle, QFont::Bold);
    QLabel *title = pageLabel(page.title, titleFont, Color::kippetInk);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    QLabel *paragraph = pageLabel(page.paragraph, fontFor(TextStyle::Body), Color::kippetSecondaryInk);
    paragraph->setObjectName(QStringLiteral("onboardingParagraph"));
    paragraph->setMaximumWidth(460);
    texts->addWidget(eyebrow, 0, Qt::AlignHCenter);
    texts->addWidget(title);
    // Centred between stretches rather than by alignment, so that the
    // wrapping label still gets the height its width needs.
    auto *paragraphRow = new QHBoxLayout;
    // The weight of 100 against 1 on either side gives the paragraph nearly the whole width until
    // it reaches its maximum of 460; the stretches then share the rest.
    paragraphRow->addStretch(1);
    paragraphRow->addWidget(paragraph, 100);
    paragraphRow->addStretch(1);
    texts->addLayout(paragraphRow);
    layout->addLayout(texts);
    layout->addSpacing(12);
    layout->addStretch(1);
    // Makes the content a child of the scroll area. This must come before the search below, which
    // would otherwise miss the texts and the illustration.
    scroll->setWidget(content);
    // Drags over the page's parts page too.
    for (QWidget *child : scroll->findChildren<QWidget *>())
        child->installEventFilter(this);
    // findChildren leaves out the scroll area itself, so it gets the filter separately.
    scroll->installEventFilter(this);
    return scroll;
}

// Builds and places the new page first, then either drops the old one at once or lets both move
// together. Indicator and buttons are updated before that choice, so they are right on both paths.
void OnboardingView::showCurrentPage(bool animated)
{
    QPointer<QWidget> old = m_pageWidget;
    m_pageWidget = buildPage(m_state->currentPage());
    // The area has no layout, and a child added to a visible parent stays hidden until shown, so
    // both steps are needed.
    m_pageWidget->setGeometry(m_pageArea->rect());
    m_pageWidget->show();
    refreshTexts();
    const auto length = KippetMotion::instance().duration(std::chrono::milliseconds(450));
    if (!animated || length.count() == 0 || !isVisible()) {
        delete old;
        return;
    }
    // The new page comes from the side it lies on; the old one leaves the other way.
    const int shift = m_pageArea->width() / 3 * (m_state->forward() ? 1 : -1);
    // Owned by the new page: if that page is deleted during the slide, its animations go too.
    auto *group = new QParallelAnimationGroup(m_pageWidget);
    auto *enter = new QPropertyAnimation(m_pageWidget, "pos", group);
    // In an area 900 wide the shift is 300. Going forward, the new page moves from 300 to 0 and
    // the old one to -300; going back, the signs are reversed.
    enter->setStartValue(QPoint(shift, 0));
    enter->setEndValue(QPoint(0, 0));
    auto *fadeIn = new QGraphicsOpacityEffect(m_pageWidget);
    m_pageWidget->setGraphicsEffect(fadeIn);
    // Effects inside the page are off while the page itself carries one; the finished handler
    // below turns them on again.
    kit::setInnerEffectsEnabled(m_pageWidget, false);
    auto *appear = new QPropertyAnimation(fadeIn, "opacity", group);
    appear->setStartValue(0.0);
    appear->setEndValue(1.0);
    for (auto *animation : {enter, appear}) {
        animation->setDuration(int(length.count()));
        animation->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(animation);
    }
    if (old) {
        auto *leave = new QPropertyAnimation(old, "pos", group);
        // Starts from the page's present place and not from 0, since it may still have been
        // sliding in.
        leave->setStartValue(old->pos());
        leave->setEndValue(QPoint(-shift, 0));
        leave->setDuration(int(length.count()));
        leave->setEasingCurve(QEasingCurve::OutCubic);
        group->addAnimation(leave);
        auto *fadeOut = new QGraphicsOpacityEffect(old);
        old->setGraphicsEffect(fadeOut);
        kit::setInnerEffectsEnabled(old, false);
        auto *vanish = new QPropertyAnimation(fadeOut, "opacity", group);
        vanish->setStartValue(1.0);
        vanish->setEndValue(0.0);
        vanish->setDuration(int(length.count()));
        group->addAnimation(vanish);
        // Two ways to end the old page, whichever comes first. The pageChanged connection is made
        // while that signal is being delivered, and Qt does not call such a connection until the
        // next emission, so it does not cut short the slide just starting.
        connect(group, &QAbstractAnimation::finished, old, &QObject::deleteLater);
        // Dropped at once when another change comes first.
        connect(m_state, &OnboardingState::pageChanged, old, &QObject::deleteLater);
    }
    // Captures this page by value, because m_pageWidget may name a later page by the time the
    // slide ends. Removing the effect also deletes it.
    connect(group, &QAbstractAnimation::finished, m_pageWidget, [page = m_pageWidget] {
        page->setGraphicsEffect(nullptr);
        kit::setInnerEffectsEnabled(page, true);
    });
    // Nothing keeps a pointer to the group, so it frees itself and its animations when it stops.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Updates what lies outside the page, after a page change and after a change of readiness. When
// Back is hidden, the primary button takes its room.
void OnboardingView::refreshTexts()
{
    m_indicator->setPage(m_state->page(), OnboardingState::pageCount);
    m_back->setVisible(m_state->showsBack());
    m_primary->setText(m_state->primaryTitle());
    m_primary->setAccessibleName(m_state->primaryTitle());
}

void OnboardingView::showEvent(QShowEvent *event)
{
    // Focus already inside the view is left where it is; the view takes it when another widget has
    // it or none does.
    QWidget::showEvent(event);
    // Return must reach the introduction as soon as it shows.
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

// With the focus in a child, this is reached when the child ignores the key. Auto-repeats are
// accepted but do nothing, so holding Return moves one page instead of running through the
// introduction.
void OnboardingView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!event->isAutoRepeat())
            m_state->primary();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Watches without consuming: the events go on to their widgets, so scrolling and the demos still
// get the mouse. Positions are global because the page may move under the pointer and the release
// may reach another widget. A move of (-70, 10) is about 71 long and is reported as -70; (-20, 10)
// is about 22, below the minimum of 30, and is dropped.
bool OnboardingView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            m_pressAt = mouse->globalPosition();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && m_pressAt) {
            const QPointF moved = mouse->globalPosition() - *m_pressAt;
            // Cleared before the state is told. An ignored mouse event climbs to the parent
            // widgets, which carry this filter too, so one release can arrive several times and
            // just the first may count.
            m_pressAt.reset();
            if (std::hypot(moved.x(), moved.y()) >= OnboardingState::dragMinimumDistance)
                m_state->dragEnded(moved.x());
        }
        break;
    }
    case QEvent::Resize:
        // The filter also sees the resizes of the page's own parts, which must not be acted on.
        if (watched == m_pageArea && m_pageWidget)
            m_pageWidget->setGeometry(m_pageArea->rect());
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void OnboardingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_pageWidget)
        m_pageWidget->setGeometry(m_pageArea->rect());
}

} // namespace kippet::onboarding

#include "moc_OnboardingView.cpp"
