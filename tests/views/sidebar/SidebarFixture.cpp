/*
 * Builds a sidebar test bench from real controllers over a fake service, plus the app and offer
 * values that tests feed into it. The constructor wires the sync controller first and the window
 * controller on top of it. A test then calls makeReady to supply the session and catalog, and
 * makeState to get the list state it examines. Settings are ini files in one temporary folder, so
 * states made from the same fixture share the filters file. Hidden-app changes run asynchronously,
 * so tests call settle before checking their outcome, and the destructor does the same.
 */
#include "tests/views/sidebar/SidebarFixture.h"

#include "tests/support/FakeWharfenService.h"

#include <QJsonObject>
#include <QTest>

namespace kippet::sidebartest {

using testsupport::FakeWharfenService;

std::unique_ptr<CodeGenerationCompanion> CoordinatorCompanions::makeCodeGeneration(CodeGenerationDependencies d)
{
    return m_recording.makeCodeGeneration(std::move(d));
}

std::unique_ptr<CoordinatorCompanion> CoordinatorCompanions::makeCoordinator(CoordinatorDependencies d)
{
    return makeCoordinatorCompanion(std::move(d));
}

WharfenPromoProduct namedApp(const QString &id, const QString &name, const QStringList &offerNames, qint64 codes)
{
    WharfenPromoProduct product = synctest::liveApp(id, 0);
    product.name = name;
    product.appStoreId = QStringLiteral("9") + id;
    // Paid apps: the free-app rule of the sidebar stays out of the way.
    for (int i = 0; i < offerNames.size(); ++i) {
        WharfenPromoPool offer;
        offer.id = id + QStringLiteral("-o") + QString::number(i + 1);
        offer.name = offerNames.at(i);
        offer.enabled = true;
        offer.updatedAt = QStringLiteral("2026-01-01T00:00:00Z");
        // Total and available are equal, so no code of a fresh offer counts as handed out.
        offer.summary.total = codes;
        offer.summary.available = codes;
        product.offers.append(offer);
    }
    return product;
}

WharfenPromoPool placeholderOffer()
{
    // The summary keeps its default values. Tests rely on both the search and the app menu leaving
    // this offer out.
    WharfenPromoPool offer;
    offer.id = QStringLiteral("default");
    offer.name = QStringLiteral("App Store Promo Code");
    offer.enabled = true;
    offer.updatedAt = QStringLiteral("2026-01-01T00:00:00Z");
    return offer;
}

SidebarFixture::SidebarFixture()
    : library(store::ModelContainer::inMemory(librarySchema())),
      defaults(std::make_unique<QSettings>(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat))
{
    // Starts from the base fixture's dependencies and swaps only the companions; without the swap,
    // coordinator() would not find the real coordinator.
    WharfenSyncDependencies withCoordinator = dependencies();
    withCoordinator.companions = std::make_shared<CoordinatorCompanions>();
    controller = std::make_unique<WharfenSyncController>(std::move(withCoordinator));
    KippetControllerEnvironment environment;
    // The path is captured by value because the settings function can be called after this
    // constructor has returned.
    const QString reviewPath = folder.filePath(QStringLiteral("review.ini"));
    environment.settings = [reviewPath] { return std::make_unique<QSettings>(reviewPath, QSettings::IniFormat); };
    environment.clock = clock;
    // The window takes a reference to the defaults and a raw pointer to the controller, so both
    // have to exist before it.
    window = std::make_unique<KippetController>(*defaults, controller.get(), nullptr, environment);
    // Accepts a change by echoing its product and request ids and raising the revision by one: an
    // expectedRevision of 3 is answered with 4. The counter lets a test check how many requests
    // were really sent.
    fake.on("PUT", FakeWharfenService::promo(QStringLiteral("/{productId}/visibility")))
        .handle([this](const FakeWharfenService::Call &call) {
            ++visibilitySends;
            return FakeWharfenService::json(QJsonObject{{"productId", call.params.value("productId")},
                                                        {"hidden", call.json["hidden"].toBool()},
                                                        {"revision", call.json["expectedRevision"].toInteger() + 1},
                                                        {"requestId", call.json["requestId"].toString()}});
        });
}

SidebarFixture::~SidebarFixture()
{
    // Pending visibility changes finish while the window still exists; only then is it destroyed,
    // ahead of the controller it points to.
    settle();
    window.reset();
}

WharfenKippetCoordinator *SidebarFixture::coordinator() const
{
    // Gives null when the preferences object is not the real coordinator, which is why settle
    // checks the pointer.
    return qobject_cast<WharfenKippetCoordinator *>(controller->kippetPreferences().object());
}

void SidebarFixture::makeReady(const QList<WharfenPromoProduct> &apps)
{
    // The session goes to the controller and to its preferences separately, and before the apps,
    // so the catalog arrives for an account that is already signed in.
    controller->setSession(session());
    controller->kippetPreferences().updateSession(session());
    controller->setProducts(apps);
    controller->setHasLoadedCatalog(true);
}

void SidebarFixture::signInAs(const QString &workspaceID, const QString &memberID)
{
    // Only the two ids differ from the default session. The products are not replaced here, so a
    // test sees the account change by itself.
    memberauth::WharfenMemberSession other = session();
    other.identity.workspaceID = workspaceID;
    other.identity.memberID = memberID;
    controller->setSession(other);
    controller->kippetPreferences().updateSession(other);
}

sidebar::AppListEnvironment SidebarFixture::environment() const
{
    sidebar::AppListEnvironment environment;
    environment.context = context();
    const QString path = folder.filePath(QStringLiteral("filters.ini"));
    environment.settings = [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
    // Reports success without opening a page. setHidden stays unset, and hideWithTheCoordinator
    // depends on changes then reaching the real coordinator.
    environment.openURL = [](const QUrl &) { return true; };
    return environment;
}

std::unique_ptr<sidebar::AppListState> SidebarFixture::makeState() const
{
    return std::make_unique<sidebar::AppListState>(window.get(), environment());
}

PromoOffer *SidebarFixture::stage(const QString &filename, const QString &workspaceID, const QString &memberID,
                                  const QDateTime &importedAt, int codes, const QString &name)
{
    // File name, batch name, workspace and member make up the identity, while the time and the
    // code count do not. Staging the same four again would repeat it.
    const QString identity = QStringLiteral("staged-") + filename + name + workspaceID + memberID;
    auto *offer = new PromoOffer(identity, QStringLiteral("111"), QStringLiteral("key"), name, false, {}, {}, {}, {},
                                 std::nullopt, std::nullopt, filename, importedAt);
    offer->setStagedWorkspaceID(workspaceID);
    offer->setStagedMemberID(memberID);
    context()->insert(offer);
    for (int i = 0; i < codes; ++i) {
        // The index separates codes within a batch, and the hash of the identity separates
        // batches, so two imports do not both hold a plain "C0".
        const QString code = QStringLiteral("C%1%2").arg(i).arg(qHash(identity));
        auto *row = new OfferCode(identity + u'|' + code, code, QString(), QStringLiteral("111"), QString(), filename,
                                  importedAt, std::nullopt, std::nullopt);
        context()->insert(row);
        row->setOffer(offer);
    }
    // Saved once, after the offer and its codes are linked; tests read the new import count
    // straight after this returns.
    context()->save();
    return offer;
}

void SidebarFixture::settle()
{
    WharfenKippetCoordinator *c = coordinator();
    // Polls at most 500 times for 5 ms, about 2.5 seconds, and then returns either way, so callers
    // check the result themselves.
    for (int i = 0; i < 500 && c && c->isSyncingVisibility(); ++i)
        QTest::qWait(5);
    // One more turn of the event loop lets work queued by the last change run, even when the loop
    // above never waited.
    QTest::qWait(1);
}

} // namespace kippet::sidebartest
