#pragma once

namespace kippet::handout {

// The actions of an offer that its menu, quick actions and custom-code page
// hand to the offer page.
enum class OfferAction { edit, website, clearUnused, clearAll, removeOffer, personalRedeem };

} // namespace kippet::handout
