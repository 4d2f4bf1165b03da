#pragma once

// What the saved-code, outbox and reservation tests share: a signed-in
// controller on the fake Wharfen service with its offline files in a
// temporary folder, a clock that stands still, a client that retries at
// once, and small records to build state from.

#include "api/WharfenPromoAPI.h"
#include "sync/WharfenSyncController.h"
#include "tests/support/FakeWharfenService.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kippet::cycletest {

// A code with the given hand-out state (absent: held in reserve).
WharfenPromoCode code(const QString &id, const std::optional<QString> &state = std::nullopt);
WharfenHandoff handoff(const QString &id, const QString &productID, const QString &offerID,
                       const QStringList &codeIDs);
// An offer with `available` codes left for this device.
WharfenPromoPool offer(const QString &id, qint64 available = 10);
WharfenPromoProduct app(const QString &id, const QList<WharfenPromoPool> &offers);
// A saved redemption of `codeID`, held by hand-out `receiptID`.
WharfenPersonalRedemption redemption(const QString &productID, const QString &offerID, const QString &receiptID,
                                     const QString &codeID, bool reusable = false);

template <class R>
QJsonObject asJson(const R &record)
{
    return json::encode(record);
}

struct CycleFixture {
    CycleFixture();

    QTemporaryDir folder;
    testsupport::FakeWharfenService fake;
    WharfenPromoAPI api;
    std::shared_ptr<FixedClock> clock;
    WharfenOfflineStore store;
    std::unique_ptr<WharfenSyncController> controller;

    memberauth::WharfenMemberSession session() const { return fake.session(); }
    QUuid generation() const { return controller->generation(); }
    // The account's saved snapshot, or none.
    std::optional<WharfenOfflineSnapshot> saved() const;
    // From now on every snapshot write fails.
    void breakStore() const;
};

} // namespace kippet::cycletest
