/*
 * Builds the controls of every face once and afterwards only shows, hides and relabels them.
 * Clicks go straight to the AccountGateState, whose changed() signal leads back to refresh(), so
 * no click handler here touches a widget. Show and hide events tell the state when the gate
 * appears and disappears. The state is held by a plain pointer and used unchecked, so it must be
 * non-null and stay alive while the view is in use.
 */
#include "views/shell/AccountGateView.h"

#include "kit/KippetButtons.h"
#include "kit/KippetContainers.h"
#include "kit/KippetLayout.h"
#include "kit/KippetSymbol.h"
#include "kit/KippetSheet.h"
#include "kit/KippetTheme.h"
#include "kit/KippetTickets.h"

#include <QEvent>
#include <QHideEvent>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kippet::shell {

using namespace kippet::kit;

namespace {
// Plain text format keeps characters that look like markup literal. The alignment set here places
// the text inside the label; placing the label in its column is left to the layout.
QLabel *centredLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A borderless text button in the given colour.
QPushButton *textButton(const QString &text, const DynamicColor &color, TextStyle style, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(fontFor(style));
    button->setAccessibleName(text);
    button->setCursor(Qt::ArrowCursor);
    setTextColor(button, color);
    return button;
}
} // namespace

AccountGateView::AccountGateView(AccountGateState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    auto *backdrop = new KippetBackdrop(this);
    m_scroll = new QScrollArea(backdrop);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The viewport is watched rather than the view, because its height is what the content has to
    // fill; eventFilter() does the work.
    m_scroll->viewport()->installEventFilter(this);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(28);
    // This stretch and the one at the end share spare height equally, which centres the content.
    // When there is none, the margin of 32 and the fixed 24 still leave 56 above the tickets.
    column->addStretch(1);
    column->addSpacing(24);
    column->addWidget(new TicketStack(0.7, m_content), 0, Qt::AlignHCenter);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(12);
    m_title = centredLabel(QString(), fontFor(TextStyle::LargeTitle, QFont::Bold), m_content);
    m_message = centredLabel(QString(), fontFor(TextStyle::Body), m_content);
    m_message->setMaximumWidth(440);
    setTextColor(m_message, secondaryText);
    // Wrapping labels get no alignment, so that their height follows their
    // width; a box layout centres what is narrower than the column.
    heading->addLayout(centredRow(m_title));
    heading->addLayout(centredRow(m_message));
    column->addLayout(heading);

    auto *actions = new QWidget(m_content);
    actions->setMaximumWidth(360);
    setFullWidthButtons(actions, true);
    auto *block = new QVBoxLayout(actions);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);

    m_progress = new QWidget(actions);
    // Keeps the block at least this tall even while "Start Over" is hidden.
    m_progress->setMinimumHeight(50);
    auto *progress = new QVBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    auto *bar = new QProgressBar(m_progress);
    // An empty range turns the bar into a busy indicator, as no percentage is known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    m_progressLabel = centredLabel(QString(), fontFor(TextStyle::Callout), m_progress);
    m_startOver = textButton(QStringLiteral("Start Over"), Color::kippetAccent, TextStyle::Callout, m_progress);
    m_startOver->setToolTip(QStringLiteral("Closed the browser? Begin a new sign-in."));
    progress->addWidget(bar);
    progress->addWidget(m_progressLabel);
    progress->addWidget(m_startOver, 0, Qt::AlignHCenter);
    block->addWidget(m_progress);

    m_signIn = new KippetActionButton(QStringLiteral("Sign In to Wharfen"), QStringLiteral("person.crop.circle.fill"),
                                      {KippetActionButtonStyle::Kind::Primary, Color::kippetAccent}, actions);
    m_setup = textButton(QStringLiteral("Set Up a Free Kippet Page"), Color::kippetAccent, TextStyle::Callout, actions);
    m_download = new KippetActionButton(QStringLiteral("Download Live Apps"), QStringLiteral("arrow.down.circle.fill"),
                                        {KippetActionButtonStyle::Kind::Primary, Color::kippetAccent}, actions);
    m_signOut = textButton(QStringLiteral("Sign Out"), Color::kippetDanger, TextStyle::Body, actions);
    // The controls of the sign-in and download faces share this column with the progress block. A
    // box layout gives hidden widgets no room, so switching faces leaves no gaps.
    block->addWidget(m_signIn);
    block->addWidget(m_setup, 0, Qt::AlignHCenter);
    block->addWidget(m_download);
    block->addWidget(m_signOut, 0, Qt::AlignHCenter);
    m_callout = new KippetCallout(QString(), QStringLiteral("exclamationmark.triangle.fill"), Color::kippetWarning,
                                  actions);
    block->addWidget(m_callout);
    column->addLayout(centredRow(actions));

    m_support = textButton(QStringLiteral("Contact Support"), secondaryText, TextStyle::Callout, m_content);
    setButtonSymbol(m_support, QStringLiteral("envelope"), secondaryText);
    column->addWidget(m_support, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addStretch(1);
    // Takes ownership of m_content, which has no parent until now. QScrollArea needs the content's
    // layout to be set before this call.
    m_scroll->setWidget(m_content);

    auto *inner = new QVBoxLayout(backdrop);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_scroll);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(backdrop);

    connect(m_signIn, &QPushButton::clicked, state, &AccountGateState::signIn);
    connect(m_setup, &QPushButton::clicked, state, &AccountGateState::openSetupPage);
    connect(m_download, &QPushButton::clicked, state, &AccountGateState::downloadLiveApps);
    connect(m_signOut, &QPushButton::clicked, state, &AccountGateState::signOut);
    connect(m_support, &QPushButton::clicked, state, &AccountGateState::contactSupport);
    // Without a mail program the gate says where to write instead.
    connect(state, &AccountGateState::supportMailUnopened, this, [this](const QString &message) {
        kit::openNotice(this, QStringLiteral("Contact Support"), message);
    });
    connect(m_startOver, &QPushButton::clicked, state, &AccountGateState::startOver);
    connect(state, &AccountGateState::changed, this, &AccountGateView::refresh);
    // The labels were created empty and connecting emits nothing, so the first fill has to be
    // asked for.
    refresh();
}

// Rewrites everything from the state, whichever part changed, so extra calls do no harm. For
// example, during a sign-in the face is progress: the busy block shows "Signing in…" and the
// sign-in and setup buttons are hidden. Once signed in with the work over, the face is download,
// and the download and sign-out buttons take their place.
void AccountGateView::refresh()
{
    using Face = AccountGateState::Face;
    const Face face = m_state->face();
    m_title->setText(m_state->title());
    m_message->setText(m_state->message());
    m_progress->setVisible(face == Face::progress);
    m_progressLabel->setText(m_state->progressText());
    // The busy bar shows no text, so the block carries the wording for assistive tools.
    m_progress->setAccessibleName(m_state->progressText());
    // The button sits inside the progress block, so it can only be seen while that block is;
    // canStartOver() demands the progress face as well.
    m_startOver->setVisible(m_state->canStartOver());
    m_signIn->setVisible(face == Face::signIn);
    m_setup->setVisible(face == Face::signIn);
    m_download->setVisible(face == Face::download);
    // An offline storage error leaves the button in view but disabled.
    m_download->setEnabled(m_state->downloadEnabled());
    m_signOut->setVisible(face == Face::download);
    // The callout does not depend on the face, so an error can stand beside any of them.
    m_callout->setVisible(m_state->showsError());
    m_callout->setText(m_state->errorText());
}

void AccountGateView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. They are not a new appearance and must not trigger another restore and sync.
    if (!event->spontaneous())
        m_state->appeared();
}

void AccountGateView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The same test as in showEvent(), so that appearing and disappearing stay paired.
    if (!event->spontaneous())
        m_state->disappeared();
}

// With a viewport 700 high and content that needs 500, the content becomes 700 high and the two
// stretches take 100 each. Being a minimum, the height still lets longer content grow and scroll.
// The event is passed on, not consumed, so the viewport handles its resize as usual.
bool AccountGateView::eventFilter(QObject *watched, QEvent *event)
{
    // At least as tall as the window, so short content sits in the middle.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        m_content->setMinimumHeight(m_scroll->viewport()->height());
    return QWidget::eventFilter(watched, event);
}

} // namespace kippet::shell

#include "moc_AccountGateView.cpp"
