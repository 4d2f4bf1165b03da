#pragma once

// "Redeem on This Device" for every screen that offers it: the sidebar's
// app menu and the offer page.

#include "sync/WharfenSyncController.h"

#include <QObject>

#include <functional>

namespace kippet::handout {

// Opens the offer's redemption link on this device through the sync
// controller. When no link could be opened, `fallback` runs, so the screen
// can show the offer's redemption sheet instead; it does not run when
// `owner` went away meanwhile or the member or workspace changed.
void redeemOnThisDevice(WharfenSyncController &sync, QObject *owner, const QString &productID, const QString &offerID,
                        WharfenSyncController::UrlOpener open, std::function<void()> fallback);

} // namespace kippet::handout
