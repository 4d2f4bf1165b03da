/*
 * Works out what to say about an offer's details and then lays it out as a read-only widget.
 * DetailsSummaryContent::of makes the decisions from the details and a given time, without
 * touching any widget; the constructor of PromoDetailsSummary draws that result once. Nothing
 * updates afterwards, so changed details or a passed expiry need a new widget.
 */
#include "views/offermgmt/PromoDetailsSummary.h"

#include "kit/KippetDisclosureGroup.h"
#include "kit/KippetSymbol.h"
#include "views/offermgmt/OfferMgmtParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFontDatabase>
#include <QPainter>
#include <QVBoxLayout>

namespace kippet::offermgmt {

namespace {

// The summary line's accent dot, 5 by 5 points.
class SummaryLineDot : public QWidget {
public:
    explicit SummaryLineDot(QWidget *parent) : QWidget(parent) { setFixedSize(5, 5); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The accent is resolved against this widget on each paint instead of being stored, so a
        // repaint uses the colour that applies at that moment.
        QColor color = kit::resolve(Color::kippetAccent, this);
        color.setAlphaF(0.6);
        // Without an outline the ellipse fills exactly the widget's 5 by 5 area.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
};

} // namespace

DetailsSummaryContent DetailsSummaryContent::of(const std::optional<WharfenPromoDetails> &details, const QDateTime &now)
{
    DetailsSummaryContent content;
    // Without details the other fields keep their defaults, so hasDetails must be checked before
    // they are read.
    if (!details)
        return content;
    content.hasDetails = true;
    // Only the exact value "custom" selects the reusable wording; any other kind is presented as
    // one-time codes.
    const bool custom = details->codeKind == QLatin1String("custom");
    content.headerTitle = custom ? QStringLiteral("Reusable custom code") : QStringLiteral("One-time codes");
    content.headerSymbol = custom ? QStringLiteral("repeat") : QStringLiteral("ticket");
    const auto end = details->expirationDate();
    // The end moment itself counts as expired: with an end of 12:00:00, a time of 11:59:59 gives
    // false and 12:00:00 gives true. Details without an end never expire.
    content.expired = end && now >= *end;
    content.lines = details->summaryLines();
    const QStringList territories = details->territoryCodes.value_or(QStringList());
    // Five codes leave the title unset, and six give "View 6 Territory Codes". The count is the
    // raw list size, so a repeated code counts twice. A set title is what tells the widget to add
    // the disclosure.
    if (territories.size() > 5) {
        content.territoryTitle = QStringLiteral("View %1 Territory Codes").arg(territories.size());
        content.territoryList = territories.join(QStringLiteral(", "));
    }
    return content;
}

PromoDetailsSummary::PromoDetailsSummary(const std::optional<WharfenPromoDetails> &details, const QDateTime &now,
                                         QWidget *parent)
    : QWidget(parent), m_content(DetailsSummaryContent::of(details, now))
{
    using kit::TextStyle;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (!m_content.hasDetails) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new kit::KippetSymbol(QStringLiteral("questionmark.circle"), kit::secondaryText, 14, this), 0,
                       Qt::AlignTop);
        row->addWidget(plainLabel(DetailsSummaryContent::unspecifiedText, TextStyle::Callout, kit::secondaryText, this),
                       1);
        layout->addLayout(row);
        // The hint stands alone, as the remaining fields hold nothing to draw.
        return;
    }
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new kit::KippetSymbol(m_content.headerSymbol, Color::kippetInk, 16, this));
    header->addWidget(plainLabel(m_content.headerTitle, TextStyle::Headline, Color::kippetInk, this), 1);
    if (m_content.expired) {
        header->addWidget(new kit::KippetSymbol(QStringLiteral("circle.fill"), Color::kippetWarning, 8, this));
        QLabel *expired = plainLabel(QStringLiteral("Expired"), TextStyle::Caption, Color::kippetWarning, this);
        // The header title takes the spare width and may wrap, while this short word must stay
        // whole.
        expired->setWordWrap(false);
        header->addWidget(expired);
    }
    layout->addLayout(header);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(7);
    for (const QString &text : m_content.lines) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel *label = plainLabel(text, TextStyle::Callout, kit::secondaryText, this);
        // The dot's centre sits 4 points above the first line's baseline.
        auto *holder = new QWidget(this);
        auto *holderLayout = new QVBoxLayout(holder);
        // The 2 is half the dot's height, rounded down. With an ascent of 14 the margin is 14 - 4
        // - 2 = 8, so the dot covers 8 to 13 and its middle lies just above the baseline at 14. A
        // very small font would give a negative margin, which is held at 0.
        const int top = std::max(0, QFontMetrics(label->font()).ascent() - 4 - 2);
        holderLayout->setContentsMargins(0, top, 0, 0);
        holderLayout->setSpacing(0);
        holderLayout->addWidget(new SummaryLineDot(holder));
        holderLayout->addStretch();
        row->addWidget(holder, 0, Qt::AlignTop);
        row->addWidget(label, 1, Qt::AlignTop);
        lines->addLayout(row);
    }
    layout->addLayout(lines);
    if (m_content.territoryTitle) {
        // The label is made without a parent because it is handed to the disclosure group below as
        // its content.
        QLabel *list = plainLabel(m_content.territoryList, TextStyle::Caption, Color::kippetInk, nullptr);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font comes with its own size, so the caption's size is carried over
        // to match the surrounding text.
        mono.setPointSizeF(list->font().pointSizeF());
        list->setFont(mono);
        list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        list->setContentsMargins(0, 6, 0, 0);
        auto *group = new kit::KippetDisclosureGroup(*m_content.territoryTitle, list, false, this);
        group->setFont(kit::fontFor(TextStyle::Callout));
        layout->addWidget(group);
    }
    // Spare height collects at the bottom instead of spreading the lines apart.
    layout->addStretch();
}

} // namespace kippet::offermgmt

#include "moc_PromoDetailsSummary.cpp"
