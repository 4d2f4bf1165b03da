/*
 * Answers the HTTP calls of the fake service from a workspace held in memory and, when it has a
 * state file, writes the whole workspace to it as JSON after a change. load() has to fill the
 * workspace before the first request is handled. Apps and their offers sit in m_products, while
 * the codes sit apart in m_codes under their offer's id with a state of stock, held, completed or
 * deleted, and the counts are worked out from these states for each answer. A handler that changes
 * something checks first, then changes the members, then passes its answer through saved(). Calls
 * that carry a request id leave their answer in m_answers, so a repeat gets the first result
 * instead of a second change. Generation jobs live in a job store of their own, and
 * takeGeneratedCodes() turns the finished ones into offers.
 */
#include "tools/tryservice/TryWorkspace.h"

#include "api/records/DeletionRecords.h"
#include "api/records/GenerationJobRecords.h"
#include "api/records/ImportHistoryRecords.h"
#include "api/records/OfferCreationRecords.h"
#include "api/records/PolicyRecords.h"
#include "library/offer/AppleVerification.h"
#include "platform/json/JsonRecord.h"
#include "tests/generation/generation_fixtures.h"
#include "tests/generation/generation_service.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

namespace kippet::tryservice {

using testsupport::FakeWharfenService;

namespace {

// Written by state() and compared by load(), which refuses a file with another number. Raise it
// when the shape of the state changes, or older files are read with empty values for the keys they
// lack.
constexpr qint64 stateVersion = 1;
// 64 MiB, or 67,108,864 bytes. load() refuses a larger file before reading it into memory.
constexpr qint64 largestStateFile = 64 * 1024 * 1024;

QString promo(const QString &rest) { return FakeWharfenService::promo(rest); }

QJsonArray encodeList(const auto &items)
{
    QJsonArray out;
    for (const auto &item : items)
        out.append(json::encode(item));
    return out;
}

// A value that is no array gives an empty list, so a missing key reads as "none". A DecodeError
// from an item is not caught here; load() catches it and reports the state as damaged.
template <class T>
QList<T> decodeList(const QJsonValue &value)
{
    QList<T> out;
    for (const QJsonValue &item : value.toArray())
        out.append(json::decodeValue<T>(item.toObject()));
    return out;
}

QStringList stringList(const QJsonValue &value)
{
    // An item that is no string stays in the list as an empty text, so the length matches the
    // array's. A value that is no array gives an empty list, which completeOrRelease() refuses and
    // deleteCodes() takes as no selection.
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out.append(item.toString());
    return out;
}

// The codes of an import's text: the first column of each line that holds
// an App Store code (a header line holds none).
QStringList codesOfText(const QString &text)
{
    // Static, so the pattern is compiled once. It wants 6 to 24 capitals or digits and nothing
    // else: "Code" fails on its small letters, and an empty line fails on its length.
    static const QRegularExpression code(QStringLiteral("^[A-Z0-9]{6,24}$"));
    QStringList codes;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Trimming comes first and also takes off the carriage return of a Windows line end; the
        // quotes go after that. The line "TIDES7AB",free with its quotes gives TIDES7AB.
        const QString first = line.section(QLatin1Char(','), 0, 0).trimmed().remove(QLatin1Char('"'));
        // A code that stands twice in the text is taken once, so the imported and skipped counts
        // of importCodes() add up to the distinct codes and not to the lines.
        if (code.match(first).hasMatch() && !codes.contains(first))
            codes.append(first);
    }
    return codes;
}

FakeWharfenService::Response refusal(int status, const QString &code, const QString &message)
{
    return FakeWharfenService::failure(status, code, message);
}

WharfenPromoDetails sampleDetails(const QString &productKind, const QString &expiresOn)
{
    WharfenPromoDetails details;
    details.productKind = productKind;
    details.expiresOn = expiresOn;
    // Only a subscription carries a duration, an offer kind and a purchase name; for other kinds
    // these fields keep their defaults.
    if (productKind == QLatin1String("autoRenewableSubscription")) {
        details.subscriptionDuration = QStringLiteral("oneMonth");
        details.offerKind = QStringLiteral("free");
        details.offerDuration = QStringLiteral("3 Months");
        details.iapName = QStringLiteral("Tides Plus");
        details.iapProductId = QStringLiteral("com.penwick.tides.plus");
    }
    return details;
}

// A plain icon: a rounded square of the app's colour with a lighter disc.
QByteArray iconPng(const QString &appId)
{
    // The hue comes from the id, so an app's icon looks the same at each request. The remainder
    // keeps it within 0 to 359, the range fromHsv() takes.
    const uint hue = qHash(appId) % 360;
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 128, 128), 28, 28);
    painter.fillPath(square, QColor::fromHsv(int(hue), 170, 200));
    painter.setBrush(QColor::fromHsv(int(hue), 60, 255));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(64, 64), 34, 34);
    // Painting has to be finished before the image is saved below, and the painter would otherwise
    // stay active on it until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Builds the job store and the routes but loads nothing: the caller has to call load() and check
// its result before requests are handled. The job store comes first because the routes and the
// request hook use it.
TryWorkspace::TryWorkspace(FakeWharfenService &fake, QString stateFile, std::function<QDateTime()> now)
    : m_fake(fake), m_stateFile(std::move(stateFile)), m_now(std::move(now))
{
    m_jobs = std::make_unique<testsupport::FakeGenerationJobs>(m_fake, generationApp);
    installRoutes();
}

// Defined here, where the full type of the job store is known, which std::unique_ptr needs to
// delete it.
TryWorkspace::~TryWorkspace() = default;

// These stamps also serve as versions: clients send them back as expectedUpdatedAt and they are
// compared as text, so a stamp has to reach the client exactly as it is stored. The milliseconds
// tell apart changes made within one second.
QString TryWorkspace::stamp() const { return m_now().toString(Qt::ISODateWithMs); }

// One counter serves every prefix, and it is saved with the state, so a restart goes on counting
// and does not give out an id again. From a serial of 0 the first call with "code" gives code-1.
QString TryWorkspace::nextId(const QString &prefix) { return QStringLiteral("%1-%2").arg(prefix).arg(++m_serial); }

// ---- state ------------------------------------------------------------------

void TryWorkspace::resetToSample()
{
    // Everything is emptied before the sample is built, the serial included, so the sample's codes
    // are numbered from code-1. The job store is not touched here; load() sets its fields
    // afterwards.
    m_products.clear();
    m_codes.clear();
    m_handoffs.clear();
    m_answers.clear();
    m_distribution.clear();
    m_serial = 0;
    m_generatedImports = 0;
    m_historyGeneration = 1;
    m_usedCodes = 0;
    m_policy = WharfenPromoPolicy{1, 5, 100, 1, stamp()};

    const QDate today = m_now().date();
    // Dates count from the day the sample is made, so it starts with one offer that ends in 3 days
    // and one that ended 20 days ago, whenever that is. Once saved, the dates stand still.
    const auto day = [&today](int days) { return today.addDays(days).toString(Qt::ISODate); };
    // The initialisers below go by position, so a new field here shifts the meaning of each row.
    struct SampleOffer {
        QString id, name, productKind, codeKind, environment, expiresOn;
        int codes;
    };
    struct SampleApp {
        QString id, name, appStoreId;
        QList<SampleOffer> offers;
    };
    // The rows cover the cases the application shows differently: a subscription, an offer about
    // to end, sandbox codes, an app download, an expired offer and a custom code. The first app
    // has to carry the id generationApp, since purchases and generated offers are tied to that id.
    const QList<SampleApp> apps = {
        {generationApp,
         QStringLiteral("Harbour Tides"),
         QStringLiteral("1600000001"),
         {{QStringLiteral("offer-tides-free"), QStringLiteral("Three months free"),
           QStringLiteral("autoRenewableSubscription"), QStringLiteral("oneTime"), QStringLiteral("production"), day(120), 24},
          {QStringLiteral("offer-tides-soon"), QStringLiteral("Weekend pass"), QStringLiteral("nonConsumable"),
           QStringLiteral("oneTime"), QStringLiteral("production"), day(3), 10},
          {QStringLiteral("offer-tides-sandbox"), QStringLiteral("Test codes"), QStringLiteral("nonConsumable"),
           QStringLiteral("oneTime"), QStringLiteral("sandbox"), day(60), 8}}},
        {QStringLiteral("app-notes"),
         QStringLiteral("Penwick Notes"),
         QStringLiteral("1600000002"),
         {{QStringLiteral("offer-notes-launch"), QStringLiteral("Launch week"), QStringLiteral("app"),
           QStringLiteral("oneTime"), QStringLiteral("production"), day(45), 12},
          {QStringLiteral("offer-notes-expired"), QStringLiteral("Last summer"), QStringLiteral("nonConsumable"),
           QStringLiteral("oneTime"), QStringLiteral("production"), day(-20), 6}}},
        {QStringLiteral("app-budget"),
         QStringLiteral("Quayside Budget"),
         QStringLiteral("1600000003"),
         {{QStringLiteral("offer-budget-custom"), QStringLiteral("Podcast listeners"), QStringLiteral("nonConsumable"),
           QStringLiteral("custom"), QStringLiteral("production"), day(90), 0}}},
    };
    for (const SampleApp &sample : apps) {
        WharfenPromoProduct app;
        app.id = sample.id;
        app.name = sample.name;
        app.slug = sample.id;
        app.appStoreId = sample.appStoreId;
        // The path has to fit the /assets/icons/{file} route, where icon() cuts off ".png" and
        // looks up the rest as an app id.
        app.iconUrl = QStringLiteral("/assets/icons/") + sample.id + QStringLiteral(".png");
        app.type = QStringLiteral("app");
        app.status = QStringLiteral("active");
        app.isHiddenInKippet = false;
        app.kippetVisibilityRevision = 1;
        for (const SampleOffer &s : sample.offers) {
            WharfenPromoPool pool;
            pool.id = s.id;
            pool.name = s.name;
            pool.enabled = true;
            pool.updatedAt = stamp();
            WharfenPromoDetails details = sampleDetails(s.productKind, s.expiresOn);
            details.codeKind = s.codeKind;
            details.environment = s.environment;
            if (s.codeKind == QLatin1String("custom"))
                details.redemptionLimit = 500;
            pool.details = details;
            pool.detailsUpdatedAt = stamp();
            // A custom offer has one shared code instead of a stock of single ones, which is why
            // its row asks for 0 codes and why reserve() refuses it. The details must be complete
            // by now, because the redemption link is made from them; when they give no link, the
            // field stays empty.
            if (s.codeKind == QLatin1String("custom")) {
                const QString code = QStringLiteral("QUAYSIDE");
                WharfenCustomCode custom{QStringLiteral("custom-budget"), code, std::nullopt};
                if (const auto url = details.redemptionURL(code, sample.appStoreId, m_now()))
                    custom.redeemUrl = url->toString(QUrl::FullyEncoded);
                pool.customCode = custom;
            }
            app.offers.append(pool);
            QStringList codes;
            // Takes the second and third part of the id: "offer-tides-free" becomes "tides-free",
            // then "TIDESFREE", then "TIDESF".
            const QString prefix = s.id.section(QLatin1Char('-'), 1, 2).remove(QLatin1Char('-')).toUpper().left(6);
            // The multiplication spreads the numbers and the sum keeps them at six digits, from
            // 100000 to 999999. For "TIDESF", i = 1 gives TIDESF107919 and i = 2 gives
            // TIDESF115838. At these small counts the remainder does not wrap, so no number comes
            // twice within an offer, and twelve characters fit the pattern of codesOfText().
            for (int i = 1; i <= s.codes; ++i)
                codes.append(QStringLiteral("%1%2").arg(prefix).arg(i * 7919 % 900000 + 100000, 6, 10, QLatin1Char('0')));
            addCodes(app.id, pool.id, codes);
        }
        // An import history, so that a first import can be published.
        app.importHistory = WharfenImportHistory{m_historyGeneration, 0, {}};
        m_products.append(app);
    }
}

void TryWorkspace::addCodes(const QString &, const QString &offerId, const QStringList &codes)
{
    // Codes are filed under the offer's id alone, and the list is created when the offer has none
    // yet. Nothing here looks for duplicates; importCodes() filters them out before it calls.
    QList<TryCode> &held = m_codes[offerId];
    for (const QString &code : codes)
        held.append(TryCode{nextId(QStringLiteral("code")), code, QStringLiteral("stock"), QString()});
}

QJsonObject TryWorkspace::state() const
{
    // The keys written here and those read in fromState() have to match. Most plain fields read
    // back as empty or zero when their key is missing, so a misspelt key loses data without an
    // error.
    QJsonObject codes;
    for (auto it = m_codes.cbegin(); it != m_codes.cend(); ++it) {
        QJsonArray list;
        for (const TryCode &code : it.value())
            list.append(QJsonObject{{"id", code.id}, {"code", code.code}, {"state", code.state}, {"handoffId", code.handoffId}});
        codes.insert(it.key(), list);
    }
    QJsonObject answers;
    for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it)
        answers.insert(it.key(), it.value());
    QJsonObject distribution;
    for (auto it = m_distribution.cbegin(); it != m_distribution.cend(); ++it)
        distribution.insert(it.key(), it.value());
    // Only stored facts go into the file. Summaries, purchase availability and the hand-outs'
    // current links are worked out again for each answer.
    return QJsonObject{{"version", stateVersion},
                       {"products", encodeList(m_products)},
                       {"codes", codes},
                       {"handoffs", encodeList(m_handoffs)},
                       {"policy", json::encode(m_policy)},
                       {"historyGeneration", m_historyGeneration},
                       {"usedCodes", m_usedCodes},
                       {"answers", answers},
                       {"distribution", distribution},
                       {"serial", m_serial},
                       {"generatedImports", m_generatedImports},
                       {"jobs", encodeList(m_jobs->jobs())}};
}

void TryWorkspace::fromState(const QJsonObject &state)
{
    // A DecodeError can leave here with the workspace half filled. load() then returns false, and
    // the caller must not serve from what is there.
    m_products = decodeList<WharfenPromoProduct>(state.value("products"));
    m_handoffs = decodeList<WharfenHandoff>(state.value("handoffs"));
    m_policy = json::decodeValue<WharfenPromoPolicy>(state.value("policy").toObject());
    // Falls back to 1, the generation a fresh sample starts with.
    m_historyGeneration = state.value("historyGeneration").toInteger(1);
    m_usedCodes = state.value("usedCodes").toInteger();
    m_serial = state.value("serial").toInteger();
    m_generatedImports = state.value("generatedImports").toInteger();
    m_codes.clear();
    const QJsonObject codes = state.value("codes").toObject();
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        QList<TryCode> list;
        for (const QJsonValue &value : it.value().toArray()) {
            const QJsonObject c = value.toObject();
            list.append(TryCode{c.value("id").toString(), c.value("code").toString(), c.value("state").toString(),
                                c.value("handoffId").toString()});
        }
        m_codes.insert(it.key(), list);
    }
    m_answers.clear();
    const QJsonObject answers = state.value("answers").toObject();
    for (auto it = answers.begin(); it != answers.end(); ++it)
        m_answers.insert(it.key(), it.value().toObject());
    m_distribution.clear();
    const QJsonObject distribution = state.value("distribution").toObject();
    for (auto it = distribution.begin(); it != distribution.end(); ++it)
        m_distribution.insert(it.key(), it.value().toObject());
    for (const WharfenGenerationJob &job : decodeList<WharfenGenerationJob>(state.value("jobs")))
        m_jobs->put(job);
}

bool TryWorkspace::load()
{
    // Three ways to go: no file gives the sample, which is saved at once; a readable file of the
    // known version is taken over; anything else sets m_error and returns false, leaving the file
    // as it is, so a damaged state is not overwritten by a sample.
    QFile file(m_stateFile);
    if (!file.exists()) {
        resetToSample();
        // The job store keeps its own copy of the history generation and of the id for the next
        // generated offer. Both have to be set after the workspace is filled, or its jobs would
        // work with values that do not match.
        m_jobs->historyGeneration = m_historyGeneration;
        m_jobs->offerId = QStringLiteral("offer-generated-1");
        return save();
    }
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestStateFile) {
        m_error = QStringLiteral("The try-it service's state could not be read from %1.").arg(m_stateFile);
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Text that is no JSON object fails the first test. A missing version reads as 0, which
    // differs from stateVersion, so it is refused too.
    if (!document.isObject() || document.object().value("version").toInteger() != stateVersion) {
        m_error = QStringLiteral("The try-it service's state in %1 is not one it knows; delete the file to start over.")
                      .arg(m_stateFile);
        return false;
    }
    try {
        fromState(document.object());
    } catch (const json::DecodeError &) {
        m_error = QStringLiteral("The try-it service's state in %1 is damaged; delete the file to start over.")
                      .arg(m_stateFile);
        return false;
    }
    m_jobs->historyGeneration = m_historyGeneration;
    // The next free number: with 2 generated imports in the state, the next offer is
    // offer-generated-3.
    m_jobs->offerId = QStringLiteral("offer-generated-%1").arg(m_generatedImports + 1);
    return true;
}

bool TryWorkspace::save()
{
    // Without a state file the workspace lives in memory only, and saving counts as done, so the
    // handlers need no case of their own for it.
    if (m_stateFile.isEmpty())
        return true;
    // QSaveFile writes beside the target and replaces it only at commit(), so a write that breaks
    // off leaves the former state whole.
    QSaveFile file(m_stateFile);
    // The permissions are set before the content is written, so the codes are at no time in a file
    // that other users can read.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(state()).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        m_error = QStringLiteral("The try-it service's state could not be written to %1.").arg(m_stateFile);
        return false;
    }
    return true;
}

TryWorkspace::Response TryWorkspace::saved(const Response &response)
{
    // The service answers only what it has stored.
    if (!save())
        return refusal(503, QStringLiteral("unavailable"), m_error);
    return response;
}

// ---- look-ups -----------------------------------------------------------------

WharfenPromoProduct *TryWorkspace::product(const QString &id)
{
    // The pointer leads into m_products and holds only until that list is changed. Callers fetch
    // it, use it and let it go within one request.
    for (WharfenPromoProduct &p : m_products)
        if (p.id == id)
            return &p;
    return nullptr;
}

WharfenPromoPool *TryWorkspace::offer(const QString &productId, const QString &offerId)
{
    // The offer is looked for within the given app only, so an offer's id under another app's path
    // counts as not found. The pointer holds until the app's list of offers changes.
    if (WharfenPromoProduct *p = product(productId))
        for (WharfenPromoPool &o : p->offers)
            if (o.id == offerId)
                return &o;
    return nullptr;
}

WharfenHandoff *TryWorkspace::handoff(const QString &id)
{
    // The pointer leads into m_handoffs, which reserve() appends to, so it must not be kept past
    // such a call. Callers compare the app of the path themselves, since this look-up goes by id
    // alone.
    for (WharfenHandoff &h : m_handoffs)
        if (h.id == id)
            return &h;
    return nullptr;
}

std::optional<QString> TryWorkspace::redeemLink(const QString &productId, const QString &offerId,
                                                const QString &code) const
{
    // Gives no link when the app or the offer is unknown, as after the offer was deleted, or when
    // the details make none.
    for (const WharfenPromoProduct &p : m_products) {
        if (p.id != productId)
            continue;
        for (const WharfenPromoPool &o : p.offers) {
            if (o.id != offerId)
                continue;
            // The offer's details make the link; an offer described as
            // nothing yet is an app download.
            WharfenPromoDetails details = o.details.value_or(WharfenPromoDetails{});
            // Only the local copy is changed; the stored offer stays undescribed until
            // saveDetails().
            if (details.productKind == QLatin1String("unspecified"))
                details.productKind = QStringLiteral("app");
            if (const auto url = details.redemptionURL(code, p.appStoreId, m_now()))
                return url->toString(QUrl::FullyEncoded);
        }
    }
    return std::nullopt;
}

WharfenPromoCode TryWorkspace::wireCode(const QString &productId, const QString &offerId, const TryCode &code,
                                        const QString &handoffState) const
{
    WharfenPromoCode wire;
    wire.id = code.id;
    wire.code = code.code;
    wire.redeemUrl = redeemLink(productId, offerId, code.code);
    // Clients see two statuses for the four states: a completed code is "claimed", and a held one
    // is still "available", with the hand-out state telling the difference.
    wire.status = code.state == QLatin1String("completed") ? QStringLiteral("claimed") : QStringLiteral("available");
    if (!handoffState.isEmpty())
        wire.handoffState = handoffState;
    return wire;
}

// A hand-out as sent: its codes as they are now (deleted ones gone).
WharfenHandoff TryWorkspace::wireHandoff(const WharfenHandoff &h) const
{
    // Works on a copy, so the stored hand-out keeps its full list of codes even when some have
    // been deleted since.
    WharfenHandoff out = h;
    out.codes.clear();
    QStringList deleted;
    for (const WharfenPromoCode &held : h.codes) {
        // In this const method the look-up gives an empty list for an unknown offer and adds no
        // entry. Each code of such a hand-out then counts as deleted.
        const QList<TryCode> &codes = m_codes[h.offerId];
        const auto it = std::find_if(codes.begin(), codes.end(), [&](const TryCode &c) { return c.id == held.id; });
        if (it == codes.end() || it->state == QLatin1String("deleted")) {
            deleted.append(held.id);
            continue;
        }
        WharfenPromoCode code = held;
        // The link is made anew from the offer's present details, so a change by saveDetails()
        // also reaches hand-outs made before it.
        code.redeemUrl = redeemLink(h.productId, h.offerId, code.code);
        out.codes.append(code);
    }
    // The field is set only when there is something to report.
    if (!deleted.isEmpty())
        out.deletedCodeIds = deleted;
    // Names and details are also those of now. When the app or the offer is gone, the fields keep
    // what the stored hand-out holds.
    for (const WharfenPromoProduct &p : m_products) {
        if (p.id != h.productId)
            continue;
        out.productName = p.name;
        for (const WharfenPromoPool &o : p.offers)
            if (o.id == h.offerId) {
                out.offerName = o.name;
                out.details = o.details;
            }
    }
    return out;
}

WharfenPromoSummary TryWorkspace::summary(const QString &offerId) const
{
    // Deleted codes count nowhere, and held ones fall under "other". With 6 in stock, 2 held, 1
    // completed and 1 deleted, the total is 9, available 6, claimed 1 and other 2. An offer
    // without codes gives zeros.
    WharfenPromoSummary s;
    for (const TryCode &code : m_codes.value(offerId)) {
        if (code.state == QLatin1String("deleted"))
            continue;
        ++s.total;
        if (code.state == QLatin1String("stock"))
            ++s.available;
        else if (code.state == QLatin1String("completed"))
            ++s.claimed;
        else
            ++s.other;
    }
    s.claimable = s.available;
    s.kippetAvailable = s.available;
    s.kippetUnavailable = 0; // no code of the stand-in is still activating
    return s;
}

QList<WharfenPromoProduct> TryWorkspace::products() const
{
    // The worked-out fields go into a copy and not into m_products, so they cannot grow stale
    // there and do not reach the state file.
    QList<WharfenPromoProduct> out = m_products;
    for (WharfenPromoProduct &p : out) {
        for (WharfenPromoPool &o : p.offers)
            o.summary = summary(o.id);
        const QString now = stamp();
        WharfenPurchaseAvailability availability;
        // Has to agree with purchases(), which lists a purchase for this app and an empty list for
        // the others.
        availability.status = p.id == generationApp ? QStringLiteral("hasPurchases") : QStringLiteral("none");
        availability.checkedAt = now;
        availability.appleAppId = p.appStoreId.value_or(QString());
        availability.downloadPricing =
            WharfenDownloadPricing{QStringLiteral("free"), now, p.appStoreId.value_or(QString()), false, std::nullopt};
        p.purchaseAvailability = availability;
        // The used-code history remembers every code handed out since its
        // last reset.
        if (p.importHistory)
            p.importHistory->usedCodeCount = m_usedCodes;
    }
    return out;
}

// The codes of a finished generation job join the workspace as an offer.
void TryWorkspace::takeGeneratedCodes()
{
    // Called before the reads that would show new offers and after each generation call that may
    // have changed a job. With no import applied there is nothing to take.
    if (m_jobs->importsApplied() + 0 <= 0)
        return;
    for (const WharfenGenerationJob &job : m_jobs->jobs()) {
        // A job without a result is not finished, and one whose offer is already in the app has
        // been taken. This makes repeated calls add nothing for it.
        if (!job.result || offer(generationApp, job.result->offerId))
            continue;
        WharfenPromoProduct *app = product(generationApp);
        WharfenPromoPool pool;
        pool.id = job.result->offerId;
        pool.name = job.review.publicName;
        // The offer starts on the Promo Page only when the job set codes aside for the web.
        pool.enabled = job.review.webCodeCount > 0;
        pool.updatedAt = stamp();
        pool.detailsUpdatedAt = stamp();
        app->offers.append(pool);
        QStringList codes;
        // The factor shares no divisor with 1,000,000, so the first million numbers of a job all
        // differ. In the first import, i = 1 gives GEN10104729, and i = 10 gives 1,047,290, cut to
        // 47,290, so GEN10047290. The number after GEN is that of the import and keeps imports
        // apart.
        for (qint64 i = 1; i <= job.review.count; ++i)
            codes.append(QStringLiteral("GEN%1%2").arg(m_generatedImports + 1).arg(i * 104729 % 1000000, 7, 10, QLatin1Char('0')));
        addCodes(generationApp, pool.id, codes);
        // The counter rises only after the codes are made, since they use the old value plus one,
        // and before the next offer id is set. After the first import the next id is
        // offer-generated-2.
        ++m_generatedImports;
        m_jobs->offerId = QStringLiteral("offer-generated-%1").arg(m_generatedImports + 1);
        save();
    }
}

// ---- routes -------------------------------------------------------------------

void TryWorkspace::installRoutes()
{
    // The handlers capture this workspace, so it has to live as long as the fake receives
    // requests.
    FakeWharfenService &f = m_fake;
    f.on("GET", promo(QString())).handle([this](const Call &) { return catalog(); });
    f.on("GET", QStringLiteral("/assets/icons/{file}")).handle([this](const Call &c) { return icon(c); });
    // One handler serves this route and the next. Here the path holds no productId, so the
    // parameter is empty and the hand-outs of all apps are listed.
    f.on("GET", promo(QStringLiteral("/handoffs"))).handle([this](const Call &c) { return listHandoffs(c); });
    f.on("GET", promo(QStringLiteral("/{productId}/handoffs"))).handle([this](const Call &c) { return listHandoffs(c); });
    f.on("GET", promo(QStringLiteral("/{productId}/handoffs/{handoffId}"))).handle([this](const Call &c) {
        return oneHandoff(c);
    });
    f.on("POST", promo(QStringLiteral("/{productId}/handoffs"))).handle([this](const Call &c) { return reserve(c); });
    // The route takes any word as the action; completeOrRelease() answers 404 for those it does
    // not know.
    f.on("POST", promo(QStringLiteral("/{productId}/handoffs/{handoffId}/{action}"))).handle([this](const Call &c) {
        return completeOrRelease(c);
    });
    f.on("POST", promo(QStringLiteral("/{productId}/offers"))).handle([this](const Call &c) { return createOffer(c); });
    f.on("PUT", promo(QStringLiteral("/{productId}/offers/{offerId}/details"))).handle([this](const Call &c) {
        return saveDetails(c);
    });
    f.on("POST", promo(QStringLiteral("/{productId}/import"))).handle([this](const Call &c) { return importCodes(c); });
    f.on("GET", promo(QStringLiteral("/{productId}/imports/by-request/{requestId}"))).handle([this](const Call &c) {
        return importByRequest(c);
    });
    f.on("GET", promo(QStringLiteral("/import-history"))).handle([this](const Call &) { return importHistory(); });
    f.on("POST", promo(QStringLiteral("/import-history/reset"))).handle([this](const Call &c) { return resetHistory(c); });
    f.on("PUT", promo(QStringLiteral("/policy"))).handle([this](const Call &c) { return savePolicy(c); });
    // Registered for every method, so distribution() tells GET from PUT itself and answers 405 to
    // the rest.
    f.on("*", promo(QStringLiteral("/{productId}/offers/{offerId}/distribution"))).handle([this](const Call &c) {
        return distribution(c);
    });
    f.on("GET", promo(QStringLiteral("/{productId}/offers/{offerId}/deletion-preview"))).handle([this](const Call &c) {
        return deletionPreview(c);
    });
    // Deleting single codes and deleting an offer share one handler. The flag decides where the
    // offer's id is read and whether the offer itself goes.
    f.on("DELETE", promo(QStringLiteral("/{productId}/codes"))).handle([this](const Call &c) {
        return deleteCodes(c, false);
    });
    f.on("DELETE", promo(QStringLiteral("/{productId}/offers/{offerId}"))).handle([this](const Call &c) {
        return deleteCodes(c, true);
    });
    f.on("PUT", promo(QStringLiteral("/{productId}/visibility"))).handle([this](const Call &c) { return visibility(c); });
    f.on("GET", promo(QStringLiteral("/{productId}/purchase-availability"))).handle([this](const Call &c) {
        return purchaseAvailability(c);
    });
    f.on("GET", promo(QStringLiteral("/{productId}/apple/purchases"))).handle([this](const Call &c) { return purchases(c); });
    f.on("GET", promo(QStringLiteral("/{productId}/apple/purchases/{kind}/{purchaseId}/options")))
        .handle([this](const Call &c) {
            // Only the app is checked: for generationApp any kind and purchase id gets the same
            // options.
            if (c.params.value("productId") != generationApp)
                return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such purchase."));
            return FakeWharfenService::json(QJsonObject{{"options", json::encode(testsupport::generationOptions())}});
        });
    f.on("POST", promo(QStringLiteral("/apple/resolve-batch"))).handle([this](const Call &c) { return resolveBatch(c); });
    f.on("POST", promo(QStringLiteral("/{productId}/offers/{offerId}/apple-verification"))).handle([this](const Call &c) {
        return appleVerification(c);
    });
    // The job store answers the generation jobs' routes; what it changed is
    // saved once it has answered.
    QObject::connect(
        &m_fake.server(), &testsupport::TestHttpsServer::requestReceived, &m_fake,
        [this](const testsupport::TestHttpsServer::Request &request) {
            // A GET changes no job, so clients that poll a job's progress do not cause a write
            // each time.
            if (!request.path.contains(QStringLiteral("/generation-jobs")) || request.method == "GET")
                return;
            // The zero timer runs when control is back in the event loop and not inside the
            // handling of this request, so the job store's changes are there to be read.
            QTimer::singleShot(0, &m_fake, [this] {
                takeGeneratedCodes();
                // Needed as well as the save in takeGeneratedCodes(), which writes only when an
                // offer was added. A job that was created or moved on without an import is stored
                // by this one.
                save();
            });
        },
        Qt::DirectConnection);
}

TryWorkspace::Response TryWorkspace::catalog()
{
    // Has to come before products(), or a job that has just finished would show its offer only in
    // the next catalog.
    takeGeneratedCodes();
    WharfenCatalogResponse answer{products(), 2, m_policy, std::nullopt, std::nullopt};
    return FakeWharfenService::json(json::encode(answer));
}

TryWorkspace::Response TryWorkspace::icon(const Call &call)
{
    const QString file = call.params.value("file");
    // The ending is tested first, because cutting four characters from a shorter name is not
    // allowed. "app-notes.png" leads to the app "app-notes"; an unknown app gives an empty 404.
    if (!file.endsWith(QStringLiteral(".png")) || !product(file.chopped(4)))
        return Response::empty(404);
    Response png;
    png.body = iconPng(file.chopped(4));
    png.headers = {{"Content-Type", "image/png"}};
    return png;
}

TryWorkspace::Response TryWorkspace::listHandoffs(const Call &call)
{
    takeGeneratedCodes();
    const QString app = call.params.value("productId");
    // The device has to be named, but it does not narrow the list: each device sees all hand-outs
    // of the workspace or of the app.
    const QString device = call.query.queryItemValue(QStringLiteral("deviceId"));
    if (device.isEmpty())
        return refusal(400, QStringLiteral("invalid_request"), QStringLiteral("A device is required."));
    QJsonArray held;
    for (const WharfenHandoff &h : std::as_const(m_handoffs))
        if ((app.isEmpty() || h.productId == app) && !h.codes.isEmpty())
            held.append(json::encode(wireHandoff(h)));
    return FakeWharfenService::json(QJsonObject{{"handoffs", held}, {"complete", true}});
}

TryWorkspace::Response TryWorkspace::oneHandoff(const Call &call)
{
    const WharfenHandoff *h = handoff(call.params.value("handoffId"));
    // The app in the path has to be the hand-out's own; a mismatch is answered as if there were no
    // such hand-out.
    if (!h || h->productId != call.params.value("productId"))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such hand-out."));
    return FakeWharfenService::json(QJsonObject{{"handoff", json::encode(wireHandoff(*h))}});
}

TryWorkspace::Response TryWorkspace::reserve(const Call &call)
{
    takeGeneratedCodes();
    const QString productId = call.params.value("productId");
    const QString offerId = call.json.value("offerId").toString();
    const QString request = call.json.value("requestId").toString();
    if (request.isEmpty() || call.json.value("deviceId").toString().isEmpty())
        return refusal(400, QStringLiteral("invalid_request"), QStringLiteral("A request and a device are required."));
    // A client that lost the reply asks again with the same request id and gets the same hand-out.
    // Without this, the repeat would hold further codes. The ids of all kinds of calls share
    // m_answers, so an id must not be used for two different calls.
    if (m_answers.contains(request))
        return FakeWharfenService::json(m_answers.value(request));
    WharfenPromoPool *pool = offer(productId, offerId);
    if (!pool)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    if (pool->details && pool->details->codeKind == QLatin1String("custom"))
        return refusal(409, QStringLiteral("custom_code"), QStringLiteral("A custom code is not handed out one by one."));
    QList<TryCode> &codes = m_codes[offerId];
    // Held codes are counted over the whole offer, whichever device asked for them.
    qsizetype held = 0;
    for (const TryCode &code : codes)
        held += code.state == QLatin1String("held") ? 1 : 0;
    // targetCount tops up to a level, count asks for that many more. With 3 held, a target of 5
    // wants 2; with 5 held, a target of 3 wants -2, and nothing is taken.
    const qint64 wanted = call.json.contains("targetCount") ? call.json.value("targetCount").toInteger() - held
                                                            : call.json.value("count").toInteger();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    WharfenHandoff h;
    h.id = id;
    h.productId = productId;
    h.offerId = offerId;
    h.state = QStringLiteral("reserved");
    h.createdAt = h.updatedAt = stamp();
    for (TryCode &code : codes) {
        // A wanted number of zero or less stops at the first code. When the stock is smaller than
        // wanted, the loop runs out and the hand-out holds what there was.
        if (h.codes.size() >= wanted)
            break;
        if (code.state != QLatin1String("stock"))
            continue;
        // State and hand-out id are set together, so the code is out of stock before the next
        // request looks.
        code.state = QStringLiteral("held");
        code.handoffId = id;
        h.codes.append(wireCode(productId, offerId, code, QStringLiteral("reserved")));
    }
    // With nothing to hand out the answer is an empty object and not an error, and no hand-out is
    // stored.
    QJsonObject answer;
    if (!h.codes.isEmpty()) {
        m_handoffs.append(h);
        answer.insert("handoff", json::encode(wireHandoff(h)));
    }
    // The empty answer is kept too: the same request gets it again even when codes have been
    // imported since. A client has to use a new request id to try afresh.
    m_answers.insert(request, answer);
    return saved(FakeWharfenService::json(answer));
}

TryWorkspace::Response TryWorkspace::completeOrRelease(const Call &call)
{
    const QString action = call.params.value("action");
    if (action != QLatin1String("complete") && action != QLatin1String("release"))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such action."));
    WharfenHandoff *h = handoff(call.params.value("handoffId"));
    if (!h || h->productId != call.params.value("productId"))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such hand-out."));
    // Ids that are not in this hand-out are passed over without an error; only an empty list is
    // refused.
    const QStringList ids = stringList(call.json.value("codeIds"));
    if (ids.isEmpty())
        return refusal(400, QStringLiteral("invalid_request"), QStringLiteral("No codes named."));
    const bool release = action == QLatin1String("release");
    QList<TryCode> &codes = m_codes[h->offerId];
    for (WharfenPromoCode &held : h->codes) {
        if (!ids.contains(held.id))
            continue;
        // A code already completed or returned stays as it is: a repeat
        // changes nothing.
        if (held.handoffState == QLatin1String("reserved")) {
            // Each code stands in two places, in the hand-out and in m_codes, and both have to
            // change together, since the one feeds the hand-out's answer and the other the counts
            // and the stock.
            held.handoffState = release ? QStringLiteral("released") : QStringLiteral("completed");
            held.status = release ? QStringLiteral("available") : QStringLiteral("claimed");
            // A code deleted while it was held is no longer "held" in m_codes, so it neither
            // returns to stock nor counts as used; only its entry in the hand-out changes.
            for (TryCode &code : codes)
                if (code.id == held.id && code.state == QLatin1String("held")) {
                    code.state = release ? QStringLiteral("stock") : QStringLiteral("completed");
                    // Only a completed code counts as used. A released one goes back to stock and
                    // loses its hand-out id, so it can be reserved again.
                    m_usedCodes += release ? 0 : 1;
                    code.handoffId = release ? QString() : code.handoffId;
                }
        }
    }
    // One code still reserved keeps the whole hand-out open. With one completed, one released and
    // one reserved it stays "reserved"; once the last is settled it is "completed", even if all
    // were released.
    bool open = false;
    for (const WharfenPromoCode &held : h->codes)
        open = open || held.handoffState == QLatin1String("reserved");
    h->state = open ? QStringLiteral("reserved") : QStringLiteral("completed");
    h->updatedAt = stamp();
    return saved(FakeWharfenService::json(QJsonObject{{"handoff", json::encode(wireHandoff(*h))}}));
}

TryWorkspace::Response TryWorkspace::createOffer(const Call &call)
{
    WharfenPromoProduct *app = product(call.params.value("productId"));
    if (!app)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such app."));
    const QString id = call.json.value("clientOfferId").toString();
    const QString name = call.json.value("name").toString().trimmed();
    if (id.isEmpty() || name.isEmpty())
        return refusal(400, QStringLiteral("invalid_request"), QStringLiteral("An offer needs a name."));
    // The client chooses the id, so a repeat finds the offer of the first call and makes no second
    // one. The existing offer keeps its name, whatever the repeat says.
    WharfenPromoPool *existing = offer(app->id, id);
    if (!existing) {
        WharfenPromoPool pool;
        pool.id = id;
        pool.name = name;
        // A new offer has neither details nor codes, so it starts off the Promo Page;
        // importCodes() or distribution() turns it on.
        pool.enabled = false;
        pool.updatedAt = stamp();
        app->offers.append(pool);
        // Points at the element in the list and not at the local pool, so that it is still good
        // after this block.
        existing = &app->offers.last();
    }
    // For a new offer both fields are empty. For an existing one the stamp is what the client
    // needs as expectedUpdatedAt in saveDetails().
    WharfenCreatedPoolSnapshot snapshot;
    snapshot.selectedOffer.details = existing->details;
    snapshot.selectedOffer.detailsUpdatedAt = existing->detailsUpdatedAt;
    WharfenOfferResponse answer{id, snapshot};
    return saved(FakeWharfenService::json(json::encode(answer)));
}

TryWorkspace::Response TryWorkspace::saveDetails(const Call &call)
{
    WharfenPromoPool *pool = offer(call.params.value("productId"), call.params.value("offerId"));
    if (!pool)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    WharfenPromoDetails details;
    try {
        // Reading and validating both come before the offer is touched, so refused details leave
        // it as it was.
        details = json::decodeValue<WharfenPromoDetails>(call.json.value("details").toObject());
    } catch (const json::DecodeError &) {
        return refusal(400, QStringLiteral("invalid_details"), QStringLiteral("The offer details could not be read."));
    }
    if (const auto message = details.detailsValidationMessage())
        return refusal(400, QStringLiteral("invalid_details"), *message);
    const QJsonValue expected = call.json.value("expectedUpdatedAt");
    // The versions are compared only when the client sent one and the offer has been described
    // before. The first description therefore needs no stamp.
    if (expected.isString() && pool->detailsUpdatedAt && expected.toString() != *pool->detailsUpdatedAt)
        return refusal(409, QStringLiteral("details_changed"),
                       QStringLiteral("This offer was changed elsewhere. Reload it and try again."));
    const QString name = call.json.value("publicName").toString().trimmed();
    // A missing or blank name keeps the present one.
    if (!name.isEmpty())
        pool->name = name;
    pool->details = details;
    // Both stamps get one value. The new updatedAt also changes the revision that deleteCodes()
    // expects, so a deletion previewed before this change has to be previewed again.
    pool->detailsUpdatedAt = stamp();
    pool->updatedAt = *pool->detailsUpdatedAt;
    WharfenPromoDetailsResponse answer{pool->id, pool->name, details, *pool->detailsUpdatedAt};
    return saved(FakeWharfenService::json(json::encode(answer)));
}

TryWorkspace::Response TryWorkspace::importCodes(const Call &call)
{
    const QString productId = call.params.value("productId");
    const QString request = call.json.value("importRequestId").toString();
    // A repeated import is answered from memory and marked as replayed. Run again it would find
    // its own codes already known and report all of them as skipped. Imports without a request id
    // are not remembered.
    if (!request.isEmpty() && m_answers.contains(request)) {
        QJsonObject replay = m_answers.value(request);
        replay.insert("replayed", true);
        return FakeWharfenService::json(replay);
    }
    WharfenPromoProduct *app = product(productId);
    if (!app)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such app."));
    const QString offerId = call.json.value("offerId").toString();
    WharfenPromoPool *pool = offer(productId, offerId);
    if (!pool)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    // An import with a request id has to name the current history generation. A missing one reads
    // as -1, which matches none, as generations start at 1 and only rise.
    if (!request.isEmpty() && call.json.value("resetGeneration").toInteger(-1) != m_historyGeneration)
        return refusal(409, QStringLiteral("history_changed"),
                       QStringLiteral("The used-code history changed. Sync and try again."));
    const QStringList codes = codesOfText(call.json.value("rawCodes").toString());
    if (codes.isEmpty())
        return refusal(400, QStringLiteral("no_codes"), QStringLiteral("The file holds no codes."));
    // Codes are compared with those of all offers and apps, deleted ones included, since these
    // stay in m_codes. Of 5 distinct codes with 2 known, 3 are imported and 2 skipped; when all
    // are known the import still succeeds with 0.
    QSet<QString> known;
    for (const QList<TryCode> &list : std::as_const(m_codes))
        for (const TryCode &code : list)
            known.insert(code.code);
    QStringList fresh;
    for (const QString &code : codes)
        if (!known.contains(code))
            fresh.append(code);
    addCodes(productId, offerId, fresh);
    // Without publishToWebsite the web count is 0 whatever the call says. The new share replaces
    // the offer's former one and is not added to it, so an import that does not publish takes the
    // offer off the Promo Page.
    const qint64 web = call.json.value("publishToWebsite").toBool() ? call.json.value("webCodeCount").toInteger() : 0;
    pool->enabled = web > 0;
    // The entry and the offer's enabled flag have to say the same: distribution() reads the one,
    // the catalog shows the other.
    m_distribution.insert(offerId, QJsonObject{{"webCodeCount", web}, {"enabled", web > 0}, {"updatedAt", stamp()}});
    pool->updatedAt = stamp();
    QJsonObject answer{{"imported", fresh.size()}, {"skipped", codes.size() - fresh.size()},
                       {"usedSkipped", 0},           {"deletedSkipped", 0},
                       {"replayed", false}};
    if (!request.isEmpty()) {
        answer.insert("importRequestId", request);
        m_answers.insert(request, answer);
    }
    return saved(FakeWharfenService::json(answer));
}

TryWorkspace::Response TryWorkspace::importByRequest(const Call &call)
{
    const QString request = call.params.value("requestId");
    // m_answers holds the answers of other kinds of calls too; the key "imported" is what marks an
    // import's.
    if (!m_answers.contains(request) || !m_answers.value(request).contains("imported"))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No import with this request."));
    QJsonObject answer = m_answers.value(request);
    answer.insert("replayed", true);
    return FakeWharfenService::json(answer);
}

TryWorkspace::Response TryWorkspace::importHistory()
{
    return FakeWharfenService::json(
        json::encode(WharfenImportHistoryResponse{WharfenImportHistorySummary{m_historyGeneration, m_usedCodes}}));
}

TryWorkspace::Response TryWorkspace::resetHistory(const Call &call)
{
    const QString request = call.json.value("requestId").toString();
    // Has to come before the generation check below: the first call raised the generation, so a
    // repeat would otherwise be refused as outdated.
    if (m_answers.contains(request)) {
        QJsonObject replay = m_answers.value(request);
        replay.insert("replayed", true);
        return FakeWharfenService::json(replay);
    }
    // The exact phrase is required, so a call sent by mistake resets nothing. An empty request id
    // is refused as well, because the answer is stored under it.
    if (call.json.value("confirmation").toString() != QLatin1String("RESET IMPORT HISTORY") || request.isEmpty())
        return refusal(400, QStringLiteral("invalid_request"), QStringLiteral("The reset was not confirmed."));
    if (call.json.value("expectedGeneration").toInteger(-1) != m_historyGeneration)
        return refusal(409, QStringLiteral("history_changed"),
                       QStringLiteral("The used-code history changed. Check it and try again."));
    // The generation is kept in three places: here, in the job store and in each app's import
    // history. All three have to move together, or imports and jobs would be checked against
    // different numbers. The codes themselves stay, so importing one again still skips it.
    ++m_historyGeneration;
    m_usedCodes = 0;
    m_jobs->historyGeneration = m_historyGeneration;
    for (WharfenPromoProduct &p : m_products)
        p.importHistory = WharfenImportHistory{m_historyGeneration, 0, {}};
    const WharfenImportHistoryResetResponse answer{request, WharfenImportHistorySummary{m_historyGeneration, 0},
                                                   m_historyGeneration, false};
    m_answers.insert(request, json::encode(answer));
    return saved(FakeWharfenService::json(json::encode(answer)));
}

TryWorkspace::Response TryWorkspace::savePolicy(const Call &call)
{
    // There is no request id here; the revision does that work. After a save from revision 1 to 2,
    // a repeat with 1 is refused and changes nothing.
    if (call.json.value("expectedRevision").toInteger(-1) != m_policy.revision)
        return refusal(409, QStringLiteral("policy_changed"),
                       QStringLiteral("The code settings were changed elsewhere. Reload them and try again."));
    // A missing value or one that is no whole number becomes -1 and fails the range check. The
    // limits themselves, 0 and 100 or 0 and 100000, are allowed, and both values are checked
    // before either is set.
    const qint64 offline = call.json.value("offlineCodesPerDevice").toInteger(-1);
    const qint64 web = call.json.value("defaultWebCodes").toInteger(-1);
    if (offline < 0 || offline > 100 || web < 0 || web > 100000)
        return refusal(400, QStringLiteral("invalid_policy"), QStringLiteral("These code settings are out of range."));
    m_policy.offlineCodesPerDevice = offline;
    m_policy.defaultWebCodes = web;
    m_policy.revision += 1;
    m_policy.updatedAt = stamp();
    return saved(FakeWharfenService::json(json::encode(WharfenPolicyResponse{m_policy})));
}

TryWorkspace::Response TryWorkspace::distribution(const Call &call)
{
    const QString productId = call.params.value("productId");
    const QString offerId = call.params.value("offerId");
    WharfenPromoPool *pool = offer(productId, offerId);
    if (!pool)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    // An offer whose share was never set gets one made from its own fields. Its updatedAt matters:
    // it is the version the client has to send back with the first PUT.
    QJsonObject stored = m_distribution.value(offerId, QJsonObject{{"webCodeCount", 0}, {"enabled", pool->enabled},
                                                                    {"updatedAt", pool->updatedAt}});
    const WharfenPromoSummary counts = summary(offerId);
    if (call.method == "PUT") {
        if (call.json.value("expectedUpdatedAt").toString() != stored.value("updatedAt").toString())
            return refusal(409, QStringLiteral("distribution_changed"),
                           QStringLiteral("The Promo Page was changed elsewhere. Reload it and try again."));
        const qint64 web = call.json.value("webCodeCount").toInteger(-1);
        // The limit is the number of codes not deleted, held and completed ones included, so it
        // can lie above what is still available. A missing count reads as -1 and is refused.
        if (web < 0 || web > counts.total)
            return refusal(400, QStringLiteral("invalid_distribution"),
                           QStringLiteral("The Promo Page can share at most the offer's codes."));
        stored = QJsonObject{{"webCodeCount", web}, {"enabled", call.json.value("enabled").toBool()}, {"updatedAt", stamp()}};
        m_distribution.insert(offerId, stored);
        // Copied to the offer because the catalog takes the flag from there.
        pool->enabled = stored.value("enabled").toBool();
    } else if (call.method != "GET") {
        return Response::empty(405);
    }
    WharfenPromoDistribution d;
    d.productId = productId;
    d.offerId = offerId;
    d.webCodeCount = stored.value("webCodeCount").toInteger();
    // The stored share may be larger than what is left. With 6 available, a share of 10 gives 6
    // for the web and 0 for the application; a share of 4 gives 4 and 2.
    d.sharedCodeCount = qMin(d.webCodeCount, counts.available);
    d.kippetCodeCount = counts.available - d.sharedCodeCount;
    d.availableCount = counts.available;
    d.heldCount = counts.other;
    d.enabled = stored.value("enabled").toBool();
    d.updatedAt = stored.value("updatedAt").toString();
    const Response answer = FakeWharfenService::json(json::encode(WharfenDistributionResponse{d}));
    // A GET changed nothing, so it is answered without writing the state.
    return call.method == "PUT" ? saved(answer) : answer;
}

TryWorkspace::Response TryWorkspace::deletionPreview(const Call &call)
{
    takeGeneratedCodes();
    const QString productId = call.params.value("productId");
    const QString offerId = call.params.value("offerId");
    const WharfenPromoPool *pool = offer(productId, offerId);
    if (!pool)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    WharfenDeletionPreview preview;
    preview.productId = productId;
    preview.offerId = offerId;
    preview.offerName = pool->name;
    preview.updatedAt = pool->updatedAt;
    // Deleted codes are in none of the three lists. A held code is in all of them, a code in stock
    // in "all" and "unused", a completed one in "all" only.
    QStringList held, unused, all;
    for (const TryCode &code : m_codes.value(offerId)) {
        if (code.state == QLatin1String("deleted"))
            continue;
        all.append(code.id);
        if (code.state == QLatin1String("held"))
            held.append(code.id);
        if (code.state != QLatin1String("completed"))
            unused.append(code.id);
    }
    // deleteCodes() builds the same text from the offer's stamp and its number of live codes, and
    // both places have to stay alike. A reservation changes neither part, so a preview outlasts
    // it; an import or new details do not leave it valid.
    preview.revision = QStringLiteral("%1:%2").arg(pool->updatedAt).arg(all.size());
    preview.codeIds = all;
    preview.total = all.size();
    const qint64 web = m_distribution.value(offerId).value("webCodeCount").toInteger();
    // The stored share can exceed the codes that are left: with a share of 25 and 20 live codes,
    // 20 count for the web and 0 as private.
    preview.webCount = qMin<qint64>(web, all.size());
    preview.privateCount = preview.total - preview.webCount;
    preview.heldHere = held.size();
    preview.heldHereCodeIds = held;
    preview.unusedCodeIds = unused;
    preview.unusedCount = unused.size();
    preview.canDeleteOffer = true;
    return FakeWharfenService::json(QJsonObject{{"preview", json::encode(preview)}});
}

TryWorkspace::Response TryWorkspace::deleteCodes(const Call &call, bool wholeOffer)
{
    const QString request = call.json.value("requestId").toString();
    if (request.isEmpty())
        return refusal(400, QStringLiteral("invalid_request"), QStringLiteral("A request id is required."));
    // Comes before the revision check for the same reason as in resetHistory(): the first call
    // changed the offer's stamp, so the repeat's revision would no longer match.
    if (m_answers.contains(request)) {
        QJsonObject replay = m_answers.value(request);
        replay.insert("replayed", true);
        return FakeWharfenService::json(replay);
    }
    const QString productId = call.params.value("productId");
    const QString offerId = wholeOffer ? call.params.value("offerId") : call.json.value("offerId").toString();
    WharfenPromoPool *pool = offer(productId, offerId);
    if (!pool)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    QList<TryCode> &codes = m_codes[offerId];
    qsizetype live = 0;
    for (const TryCode &code : codes)
        live += code.state != QLatin1String("deleted") ? 1 : 0;
    const QString revision = QStringLiteral("%1:%2").arg(pool->updatedAt).arg(live);
    if (call.json.value("expectedRevision").toString() != revision)
        return refusal(409, QStringLiteral("stale_selection"),
                       QStringLiteral("These codes changed since the preview. Review them again."));
    // When the whole offer goes and no codes are named, all its live codes are taken.
    QStringList ids = stringList(call.json.value("codeIds"));
    if (wholeOffer && ids.isEmpty())
        for (const TryCode &code : codes)
            if (code.state != QLatin1String("deleted"))
                ids.append(code.id);
    // All ids are checked before the first code is marked, so one unknown or already deleted id
    // refuses the call with nothing changed.
    for (const QString &id : std::as_const(ids)) {
        const bool known = std::any_of(codes.begin(), codes.end(), [&](const TryCode &c) {
            return c.id == id && c.state != QLatin1String("deleted");
        });
        if (!known)
            return refusal(400, QStringLiteral("unknown_code"), QStringLiteral("A code of the selection is not in this offer."));
    }
    // The codes are marked and stay in the list: importCodes() still knows them, and wireHandoff()
    // can report them as deleted.
    for (TryCode &code : codes)
        if (ids.contains(code.id))
            code.state = QStringLiteral("deleted");
    // The new stamp makes earlier previews of this offer outdated.
    pool->updatedAt = stamp();
    QJsonObject answer{{"requestId", request},
                       {"deletedCodeIds", QJsonArray::fromStringList(ids)},
                       {"deleted", ids.size()},
                       {"replayed", false}};
    if (wholeOffer) {
        answer.insert("deletedOfferId", offerId);
        // From here on the pool pointer fetched above no longer leads to this offer and must not
        // be used. The codes stay in m_codes under the offer's id.
        product(productId)->offers.removeIf([&offerId](const WharfenPromoPool &o) { return o.id == offerId; });
    }
    m_answers.insert(request, answer);
    return saved(FakeWharfenService::json(answer));
}

TryWorkspace::Response TryWorkspace::visibility(const Call &call)
{
    const QString productId = call.params.value("productId");
    WharfenPromoProduct *app = product(productId);
    if (!app)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such app."));
    const QString request = call.json.value("requestId").toString();
    // Checked before the revision, which the first call has raised; a repeat would otherwise be
    // answered with a conflict.
    if (m_answers.contains(request))
        return FakeWharfenService::json(m_answers.value(request));
    // An app without a revision counts as 0, while a request without one counts as -1 and so does
    // not match it.
    if (call.json.value("expectedRevision").toInteger(-1) != app->kippetVisibilityRevision.value_or(0))
        return refusal(409, QStringLiteral("visibility_conflict"),
                       QStringLiteral("This app was shown or hidden elsewhere. Reload and try again."));
    app->isHiddenInKippet = call.json.value("hidden").toBool();
    app->kippetVisibilityRevision = app->kippetVisibilityRevision.value_or(0) + 1;
    const WharfenKippetVisibilityResponse answer{productId, *app->isHiddenInKippet, *app->kippetVisibilityRevision, request};
    m_answers.insert(request, json::encode(answer));
    return saved(FakeWharfenService::json(json::encode(answer)));
}

TryWorkspace::Response TryWorkspace::purchaseAvailability(const Call &call)
{
    // Reads from products() and not from m_products, because only there is the availability filled
    // in, for each app, which is why it can be dereferenced below. It is the same value the
    // catalog shows.
    for (const WharfenPromoProduct &p : products())
        if (p.id == call.params.value("productId"))
            return FakeWharfenService::json(
                json::encode(WharfenPurchaseAvailabilityResponse{p.id, *p.purchaseAvailability}));
    return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such app."));
}

TryWorkspace::Response TryWorkspace::purchases(const Call &call)
{
    const WharfenPromoProduct *app = product(call.params.value("productId"));
    if (!app)
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such app."));
    QJsonArray list;
    // Other apps get an empty list and not an error, in keeping with the status "none" that
    // products() gives them.
    if (app->id == generationApp)
        list.append(json::encode(testsupport::generationOptions().purchase));
    return FakeWharfenService::json(QJsonObject{
        {"catalog", QJsonObject{{"productId", app->id}, {"appStoreId", app->appStoreId.value_or(QString())}, {"purchases", list}}}});
}

TryWorkspace::Response TryWorkspace::resolveBatch(const Call &call)
{
    if (!product(call.json.value("productId").toString()))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such app."));
    // No App Store Connect behind this service: the batch is not found, and
    // the details are typed in.
    WharfenBatchResolution answer;
    answer.reason = QStringLiteral("notFound");
    answer.message = QStringLiteral("App Store Connect has no batch with this ID for the app.");
    return FakeWharfenService::json(json::encode(answer));
}

TryWorkspace::Response TryWorkspace::appleVerification(const Call &call)
{
    const QString offerId = call.params.value("offerId");
    if (!offer(call.params.value("productId"), offerId))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such offer."));
    WharfenAppleOfferVerification verification;
    verification.scope = QStringLiteral("offer");
    verification.status = QStringLiteral("unverified");
    verification.checkedAt = stamp();
    // Nothing is looked up: each code that is not deleted is reported as unverified, so the two
    // counts are equal. The workspace is unchanged, so nothing is saved.
    verification.totalCodes = summary(offerId).total;
    verification.unverifiedCodes = verification.totalCodes;
    return FakeWharfenService::json(json::encode(WharfenAppleVerificationResponse{verification}));
}

} // namespace kippet::tryservice
