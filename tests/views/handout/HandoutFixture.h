#pragma once

// A signed-in controller on the fake service holding offer "o1" of app
// "app-1" with codes a, b, c… in one reserved hand-out on this device, and
// the hand-out sheet's state opened on that offer's stock.

#include "tests/sync/HandoutFlow.h"
#include "views/handout/HandoutSheetState.h"

#include <memory>

namespace kippet::handouttest {

struct HandoutDesk : FlowFixture {
    explicit HandoutDesk(qsizetype codes, const std::optional<WharfenPromoDetails> &offerDetails = details());

    // The hand-out sheet's state on the offer's stock.
    std::unique_ptr<handout::HandoutSheetState> open();
    std::optional<WharfenHandoff> prepare(qint64 count) { return c.makePreparedHandout(c.poolStock("app-1", "o1"), count, false); }
    qsizetype stockCount() const { return c.poolStock("app-1", "o1").codes.size(); }
    // Gives every code its App Store redemption link.
    void linkCodes();
};

// The code ids "a", "b", … for `count` codes.
QStringList letters(qsizetype count);

} // namespace kippet::handouttest
