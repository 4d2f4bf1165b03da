/*
 * Fills the flow fixture with generated codes and opens sheet states on its controller, so a test
 * can change that controller under an open sheet.
 */
#include "tests/views/handout/HandoutFixture.h"

namespace kippet::handouttest {

// Counts up from 'a': 3 gives a, b, c, and 26 is the last count that ends on a letter.
QStringList letters(qsizetype count)
{
    QStringList ids;
    for (qsizetype i = 0; i < count; ++i)
        ids.append(QString(QChar(u'a' + int(i))));
    return ids;
}

HandoutDesk::HandoutDesk(qsizetype codes, const std::optional<WharfenPromoDetails> &offerDetails)
{
    Handoffs handoffs;
    // Zero codes means no hand-out at all, so linkCodes(), which takes handoffs[0], needs a desk
    // with codes.
    if (codes > 0)
        handoffs.append(cycletest::handoff("h1", "app-1", "o1", letters(codes)));
    ready(f, {cycletest::app("app-1", {offerWith("o1", offerDetails, 20)})}, handoffs);
}

std::unique_ptr<handout::HandoutSheetState> HandoutDesk::open()
{
    return std::make_unique<handout::HandoutSheetState>(
        c, handout::HandoutSheetState::Opening{c.poolStock("app-1", "o1"), QStringLiteral("Pocket Atlas"),
                                                QStringLiteral("Spring Launch"), std::nullopt});
}

void HandoutDesk::linkCodes()
{
    Handoffs handoffs = c.handoffs();
    for (WharfenPromoCode &code : handoffs[0].codes)
        code.redeemUrl = QStringLiteral("https://apps.apple.com/redeem?code=") + code.code;
    c.setHandoffs(handoffs);
}

} // namespace kippet::handouttest
