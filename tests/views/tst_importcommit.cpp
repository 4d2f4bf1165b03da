// The commit of the window controller (notices, stamps, the publication
// queue, re-imports and suggestions), manual code entry, clearing the local
// import history, and the controller's construction and properties.

#include "library/importing/ImportStore.h"
#include "library/models/LibraryModels.h"
#include "platform/Uuid.h"
#include "views/controller/ImportMessages.h"
#include "tests/support/AwaitTask.h"
#include "tests/views/ControllerFixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace kippet;
using namespace kippet::viewstest;
using testsupport::await;

namespace {

// Builds one file for a commit by running a generated export through the real parser. An empty
// list of codes gives a file without codes, which the notice tests need.
ImportCommitItem item(const QStringList &codes, const QString &filename, const QString &adamId = QStringLiteral("111"))
{
    return {PromoCSVParser::parse(exportOf(codes, adamId), filename), filename, std::nullopt};
}

// Commits as the signed-in member, so a refusal seen through this helper has another cause than
// the identity. The intent decides what a repeated filename means in these tests: the same intent
// adds to the offer made before, while a new one makes a separate offer.
bool commit(ControllerFixture &f, const QList<ImportCommitItem> &items, const QString &intent,
            const std::optional<ImportDraft> &draft = std::nullopt)
{
    return f.window->commitDraft(items, f.context(), draft, intent, f.session().identity);
}

// The queue holds QPointers, which turn null when their offer is destroyed. Such an entry becomes
// "<gone>", so a comparison fails with a readable text and nothing dereferences null.
QStringList queuedIdentities(const KippetController &window)
{
    QStringList out;
    for (const QPointer<PromoOffer> &offer : window.pendingPublicationOffers())
        out << (offer ? offer->identity() : QStringLiteral("<gone>"));
    return out;
}

// A form that passes every check.
OfferClassifyFields validForm()
{
    // Tests start from this form and alter what they are about, as manualCode does when it clears
    // the name to provoke the form's error.
    OfferClassifyFields form;
    form.name = QStringLiteral("Spring");
    form.setProductKind(AppleIAPType::consumable);
    form.expiresOn = QStringLiteral("2027-12-31");
    return form;
}

} // namespace

// Each "_data" slot supplies the rows of the test it is named after. Tests that need a controller
// make their own ControllerFixture, so offers, queues and settings don't carry over from one test
// or row to the next.
class ImportCommitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void construction();
    void propertiesNotifyOnlyOnChange();
    void notices_data();
    void notices();
    void noticeCountsOnlyCodesNotWaiting_data();
    void noticeCountsOnlyCodesNotWaiting();
    void commitStampsReviewsAndSelects();
    void publicationQueueHoldsEachOfferOnce();
    void reimportOfPublishedOffer();
    void publicationSuggestion();
    void refusedCommits();
    void presentNextSkipsOffersOfAnotherMember();
    void manualCode_data();
    void manualCode();
    void clearLocalImportHistory();
};

void ImportCommitTest::construction()
{
    ControllerFixture f;
    QVERIFY(f.window->onboardingPresented());
    QCOMPARE(f.window->wharfen(), f.controller.get());
    QCOMPARE(f.window->importFlushID(), 0);
    // The fixture hasn't been made ready at this point, so importing is still off.
    QVERIFY(!f.window->canImport());

    f.window->finishOnboarding(*f.defaults);
    QVERIFY(!f.window->onboardingPresented());
    QCOMPARE(f.defaults->value(KippetController::whatsNewLastSeenVersionKey).toString(), QStringLiteral("2.3"));

    // Shares the settings of the first controller, where the finished onboarding is now recorded,
    // and so doesn't present it again. It must be made after finishOnboarding() for that. The
    // import generation must differ all the same, so that one controller's value can't pass for
    // the other's.
    KippetController second(*f.defaults, f.controller.get(), f.reader);
    QVERIFY(!second.onboardingPresented());
    QVERIFY(second.importGeneration() != f.window->importGeneration());
}

void ImportCommitTest::propertiesNotifyOnlyOnChange()
{
    ControllerFixture f;
    // Both spies exist before the first set. Each property is then set twice to an equal value,
    // and one signal means the second call was recognised as no change.
    QSignalSpy notices(f.window.get(), &KippetController::noticeChanged);
    QSignalSpy queue(f.window.get(), &KippetController::queuedImportFilesChanged);
    f.window->setNotice(QStringLiteral("Done."));
    f.window->setNotice(QStringLiteral("Done."));
    const ImportFiles files{{QByteArray("A"), QStringLiteral("a.csv"), std::nullopt, std::nullopt}};
    f.window->setQueuedImportFiles(files);
    f.window->setQueuedImportFiles(files);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(queue.count(), 1);
}

void ImportCommitTest::notices_data()
{
    // The intent is the same for both commits, so a file in "first" that returns in "items" is a
    // re-import of the same offer.
    QTest::addColumn<QList<ImportCommitItem>>("first");  // committed before, under the same intent
    QTest::addColumn<bool>("publishFirst");
    QTest::addColumn<QList<ImportCommitItem>>("items");
    QTest::addColumn<QString>("notice"); // empty: none
    QTest::addColumn<int>("sessions"); // use sessions counted for the review prompt

    // New codes wait for their publication: the publish sheet and the
    // sidebar speak for them, and no notice claims them added.
    const QList<ImportCommitItem> none;
    QTest::newRow("new codes") << none << false << QList{item({"A1", "A2"}, "a.csv")} << "" << 1;
    // Two files for two apps in one commit count as one use session, not two.
    QTest::newRow("two files of two apps")
        << none << false << QList{item({"A1"}, "a.csv"), item({"B1", "B2"}, "b.csv", "222")} << "" << 1;
    // A1 is known and A2 is new. The new code waits for its publication, so there is no notice,
    // not even about the known one. The session count is 1 although two commits ran, so the second
    // didn't add another.
    QTest::newRow("new and known codes") << QList{item({"A1"}, "a.csv")} << false << QList{item({"A1", "A2"}, "a.csv")}
                                         << "" << 1;
    // A commit that brings no codes succeeds but counts no session. Its notice gives the number of
    // files.
    QTest::newRow("two files without codes") << none << false << QList{item({}, "a.csv"), item({}, "b.csv")}
                                             << "No codes found in 2 files." << 0;
    QTest::newRow("known codes") << QList{item({"A1"}, "a.csv")} << false << QList{item({"A1"}, "a.csv")}
                                 << "Those codes are already in the kippet." << 1;
    // Differs from the row before only in that the offer is published between the two commits,
    // which selects the other wording.
    QTest::newRow("known codes of a published offer")
        << QList{item({"A1"}, "a.csv")} << true << QList{item({"A1"}, "a.csv")}
        << "These codes were already imported. Reimporting does not restore deleted codes." << 1;
}

void ImportCommitTest::notices()
{
    QFETCH(QList<ImportCommitItem>, first);
    QFETCH(bool, publishFirst);
    QFETCH(QList<ImportCommitItem>, items);
    QFETCH(QString, notice);
    QFETCH(int, sessions);

    ControllerFixture f;
    f.makeReady();
    const QString intent = uuid::newId();
    if (!first.isEmpty()) {
        QVERIFY(commit(f, first, intent));
        if (publishFirst)
            f.publish(f.offers().first(), QStringLiteral("p1"), QStringLiteral("offer-1"));
    }
    // An earlier notice never stands for this commit.
    f.window->setNotice(QStringLiteral("Earlier."));
    // Created after the optional first commit, so it sees the second one alone: one change to
    // importing and one back make 2.
    QSignalSpy importing(f.window.get(), &KippetController::isImportingChanged);
    QVERIFY(commit(f, items, intent));
    // A missing notice and an empty one compare equal here. In the rows that expect none, this
    // also proves that "Earlier." was cleared.
    QCOMPARE(f.window->notice().value_or(QString()), notice);
    QVERIFY(!f.window->isImporting());
    QCOMPARE(importing.count(), 2);
    // Opens the review counter's file in the fixture's folder directly. A count that was never
    // written reads as 0, which is what the row without codes expects.
    QSettings review(f.folder.filePath(QStringLiteral("review.ini")), QSettings::IniFormat);
    QCOMPARE(review.value(QStringLiteral("kippet.review.sessionCount"), 0).toInt(), sessions);
}

void ImportCommitTest::noticeCountsOnlyCodesNotWaiting_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("known");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("notice"); // empty: none

    // The notice speaks of the added codes less the waiting ones: 10 with 4 waiting gives 6, and 2
    // with 1 waiting gives 1 and the singular "code". When new codes exist but all of them wait,
    // as in 2 less 2, it stays silent even if others were already known.
    QTest::newRow("all new codes wait") << 10 << 0 << 10 << "";
    QTest::newRow("new codes wait, some known") << 2 << 1 << 2 << "";
    QTest::newRow("added") << 10 << 0 << 0 << "Added 10 codes for App.";
    QTest::newRow("some added, some waiting") << 10 << 0 << 4 << "Added 6 codes for App.";
    QTest::newRow("one added, one waiting, known")
        << 2 << 2 << 1 << "Added 1 code for App. 2 already in the kippet.";
    QTest::newRow("nothing new") << 0 << 3 << 0 << "Those codes are already in the kippet.";
}

// Calls the function that words the notice directly, without a controller, because the commits in
// notices() leave their new codes waiting and never reach the "Added" texts.
void ImportCommitTest::noticeCountsOnlyCodesNotWaiting()
{
    QFETCH(int, added);
    QFETCH(int, known);
    QFETCH(int, waiting);
    QFETCH(QString, notice);

    ImportSummary summary;
    summary.added = added;
    summary.skippedExisting = known;
    summary.filename = QStringLiteral("a.csv");
    QCOMPARE(importCommitNotice(summary, waiting, {QStringLiteral("App")}).value_or(QString()), notice);
}

void ImportCommitTest::commitStampsReviewsAndSelects()
{
    ControllerFixture f;
    f.makeReady();
    const ImportCommitItem file = item({"A1", "A2"}, "a.csv");
    ImportDraft draft(KippetImportFile{exportOf({"A1", "A2"}), QStringLiteral("a.csv"), std::nullopt, std::nullopt},
                      file.parsed);
    draft.fields = validForm();
    // Padded on purpose: the offer must end up with the trimmed "Spring sale", marked as a custom
    // name.
    draft.fields.name = QStringLiteral("  Spring sale \n");
    QVERIFY(commit(f, {file}, uuid::newId(), draft));

    PromoOffer *offer = f.offerFrom(QStringLiteral("a.csv"));
    QVERIFY(offer);
    QCOMPARE(offer->stagedWorkspaceID(), f.session().identity.workspaceID);
    QCOMPARE(offer->stagedMemberID(), f.session().identity.memberID);
    QCOMPARE(offer->name(), QStringLiteral("Spring sale"));
    QVERIFY(offer->nameIsCustom());
    QCOMPARE(offer->productKind(), QStringLiteral("consumable"));
    QVERIFY(offer->details());
    // A fresh offer waits in the window's queue, and its own pending flag stays off. That flag is
    // raised when a published offer gets new codes, as reimportOfPublishedOffer shows.
    QVERIFY(!offer->publicationPending());
    // Nothing is left unsaved, so the stamps and form fields went into the commit's own save.
    QVERIFY(!offer->hasChanges());
    QCOMPARE(offer->app()->name(), QStringLiteral("App p1"));
    QCOMPARE(f.window->selectedProductID(), QStringLiteral("p1"));
    QCOMPARE(f.window->draftForOffer(offer), draft);
    QCOMPARE(f.window->importContext(), f.context());

    // Moves the offer from the queue to the publish sheet and makes it the active review, together
    // with the context it belongs to.
    f.window->presentNextPublication();
    QCOMPARE(f.window->importedOfferToPublish(), offer);
    QCOMPARE(f.window->activeReviewIdentity(), offer->identity());
    QCOMPARE(f.window->activeReviewContext(), f.context());
    // finishReview() hands back a task, so its effects can be checked only after it is done. It
    // then has dropped both the draft and the shown offer.
    await(f.window->finishReview(f.context()));
    QVERIFY(!f.window->draftForOffer(offer));
    QVERIFY(!f.window->importedOfferToPublish());
}

void ImportCommitTest::publicationQueueHoldsEachOfferOnce()
{
    ControllerFixture f;
    f.makeReady();
    const QString intent = uuid::newId();
    QVERIFY(commit(f, {item({"A1"}, "a.csv")}, intent));
    // The same intent and filename add A2 to the offer already queued, which must not give it a
    // second entry.
    QVERIFY(commit(f, {item({"A1", "A2"}, "a.csv")}, intent));
    const QString identity = f.offerFrom(QStringLiteral("a.csv"))->identity();
    QCOMPARE(queuedIdentities(*f.window), QStringList{identity});

    // Not while the sheet shows it either.
    f.window->presentNextPublication();
    // The offer has left the queue for the sheet by now. A3 still joins it, making three codes,
    // but it isn't queued again behind its own sheet.
    QVERIFY(commit(f, {item({"A3"}, "a.csv")}, intent));
    QVERIFY(queuedIdentities(*f.window).isEmpty());
    QCOMPARE(f.offerFrom(QStringLiteral("a.csv"))->codes().size(), 3);
}

void ImportCommitTest::reimportOfPublishedOffer()
{
    ControllerFixture f;
    f.makeReady();
    const QString intent = uuid::newId();
    QVERIFY(commit(f, {item({"A1", "A2"}, "a.csv")}, intent));
    // Empties the queue by hand, since the first commit filled it and the checks below are about
    // what a re-import puts there.
    f.window->setPendingPublicationOffers({});
    PromoOffer *offer = f.offerFrom(QStringLiteral("a.csv"));
    f.publish(offer, QStringLiteral("p1"), QStringLiteral("offer-1"));
    // Set to true so that the re-import with new codes has something to reset. Left at false, the
    // check further down would prove nothing.
    offer->setPublicationCreatesPool(true);
    f.context()->save();

    // Known codes only: nothing to publish again.
    QVERIFY(commit(f, {item({"A1", "A2"}, "a.csv")}, intent));
    QVERIFY(!offer->publicationPending());
    QVERIFY(queuedIdentities(*f.window).isEmpty());

    // Two new codes: the offer goes back to publication, into its pool.
    QVERIFY(commit(f, {item({"A1", "A3", "A4"}, "a.csv")}, intent));
    QVERIFY(offer->publicationPending());
    QVERIFY(!offer->publicationCreatesPool());
    QCOMPARE(queuedIdentities(*f.window), QStringList{offer->identity()});
    QCOMPARE(f.window->notice(), std::nullopt); // they wait for the publication

    // With its frozen publication waiting, new codes are refused.
    offer->setPublicationDetailsJSON(QStringLiteral("{}"));
    f.context()->save();
    f.window->setNotice(std::nullopt);
    QVERIFY(!commit(f, {item({"A5"}, "a.csv")}, intent));
    QCOMPARE(f.window->importError(), PromoImportError().description());
    QVERIFY(!f.window->isImporting());
    QVERIFY(!f.window->notice());
    // Still the two first codes plus A3 and A4. A5 must not stay behind in the offer after the
    // refusal.
    QCOMPARE(offer->codes().size(), 4);
}

void ImportCommitTest::publicationSuggestion()
{
    ControllerFixture f;
    f.makeReady();
    // The shared filename is what links these imports to each other, since their codes and intents
    // all differ.
    const QString name = QStringLiteral("OfferCodeOneTimeUseCodes_6743210987.csv");
    // An earlier import of the same batch, published to p1's offer-2.
    QVERIFY(commit(f, {item({"E1"}, name)}, uuid::newId()));
    f.publish(f.offers().first(), QStringLiteral("p1"), QStringLiteral("offer-2"));

    QVERIFY(commit(f, {item({"N1"}, name)}, uuid::newId()));
    // The earlier import is published, so the one unpublished offer is the new one.
    PromoOffer *fresh = nullptr;
    for (PromoOffer *offer : f.offers()) {
        if (!offer->isPublished())
            fresh = offer;
    }
    QVERIFY(fresh);
    QCOMPARE(fresh->importSuggestedProductID(), QStringLiteral("p1"));
    QCOMPARE(fresh->importSuggestedOfferID(), QStringLiteral("offer-2"));

    // A second earlier publication to another live offer: no suggestion.
    f.publish(fresh, QStringLiteral("p1"), QStringLiteral("offer-1"));
    QVERIFY(commit(f, {item({"M1"}, name)}, uuid::newId()));
    for (PromoOffer *offer : f.offers()) {
        if (!offer->isPublished())
            QVERIFY(offer->importSuggestedProductID().isEmpty());
    }

    // Codes of no known app get none.
    QVERIFY(commit(f, {item({"U1"}, QStringLiteral("loose.csv"), QStringLiteral("unassigned"))}, uuid::newId()));
    QVERIFY(f.offerFrom(QStringLiteral("loose.csv"))->importSuggestedProductID().isEmpty());
}

void ImportCommitTest::refusedCommits()
{
    ControllerFixture f;
    f.makeReady();
    QSignalSpy importing(f.window.get(), &KippetController::isImportingChanged);
    // Differs from the session in the member alone, which must be enough to refuse the commit.
    memberauth::WharfenMemberIdentity other = f.session().identity;
    other.memberID = QStringLiteral("someone-else");
    QVERIFY(!f.window->commitDraft({item({"A1"}, "a.csv")}, f.context(), std::nullopt, uuid::newId(), other));
    QVERIFY(!f.window->commitDraft({}, f.context(), std::nullopt, uuid::newId(), std::nullopt));
    // Both refusals come before the importing state is switched on, so observers see no flicker,
    // no error is shown and nothing is stored.
    QCOMPARE(importing.count(), 0);
    QVERIFY(!f.window->importError());
    QVERIFY(f.offers().isEmpty());

    // A failed save reports and queues nothing.
    f.context()->failNextSaveForTesting(QStringLiteral("The disk is full."));
    QVERIFY(!commit(f, {item({"A1"}, "a.csv")}, uuid::newId()));
    QCOMPARE(f.window->importError(), QStringLiteral("The disk is full."));
    QVERIFY(!f.window->isImporting());
    QVERIFY(f.window->pendingPublicationOffers().isEmpty());
    QVERIFY(!f.window->notice());
}

void ImportCommitTest::presentNextSkipsOffersOfAnotherMember()
{
    ControllerFixture f;
    f.makeReady();
    // One draft serves both commits. The window keeps its drafts by offer, which is why two
    // reviews are expected below.
    ImportDraft draft(KippetImportFile{}, PromoCSVParser::parse(exportOf({"A1"}), "a.csv"));
    QVERIFY(commit(f, {item({"A1"}, "a.csv")}, uuid::newId(), draft));
    QVERIFY(commit(f, {item({"B1"}, "b.csv")}, uuid::newId(), draft));
    PromoOffer *first = f.offerFrom(QStringLiteral("a.csv"));
    // Changed after the commit, so the offer is already first in the queue when it stops belonging
    // to the session's member.
    first->setStagedMemberID(QStringLiteral("someone-else"));
    QCOMPARE(f.window->importReviews().size(), 2);

    f.window->presentNextPublication();
    QCOMPARE(f.window->importedOfferToPublish(), f.offerFrom(QStringLiteral("b.csv")));
    // The skipped offer loses its draft too and isn't put back into the queue, so nothing of it
    // comes up later.
    QVERIFY(!f.window->draftForOffer(first));
    QVERIFY(f.window->pendingPublicationOffers().isEmpty());
    // Nothing changes while the sheet shows an offer.
    f.window->setPendingPublicationOffers({first});
    f.window->presentNextPublication();
    QCOMPARE(f.window->pendingPublicationOffers().size(), 1);
}

void ImportCommitTest::manualCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("adamId");
    QTest::addColumn<bool>("validForm");
    QTest::addColumn<QString>("error");        // empty: committed
    QTest::addColumn<QString>("storedLink");

    // An "e" with a combining accent is two QChars but one grapheme. The string has 129 QChars and
    // passes, while 129 plain letters fail, so the limit counts what a reader sees as characters.
    const QString code128 = QString(127, QLatin1Char('A')) + QStringLiteral("e\u0301"); // 128 graphemes
    const QString link = QStringLiteral("https://apps.apple.com/redeem?ctx=offercodes&id=111&code=SPRING1");
    const QString noSpaces = KippetController::manualCodeMessage;
    const QString badLink = KippetController::manualLinkMessage;
    // The surrounding space and line break are trimmed before the code is checked and matched
    // against the one in the link.
    QTest::newRow("production with its link") << " SPRING1\n" << link << "production" << "111" << true << "" << link;
    QTest::newRow("production without link") << "SPRING1" << "" << "production" << "111" << true << "" << "";
    QTest::newRow("128 graphemes") << code128 << "" << "production" << "111" << true << "" << "";
    QTest::newRow("129 characters") << QString(129, QLatin1Char('A')) << "" << "production" << "111" << true
                                    << noSpaces << "";
    QTest::newRow("empty") << "  " << "" << "production" << "111" << true << noSpaces << "";
    QTest::newRow("space inside") << "SPR ING" << "" << "production" << "111" << true << noSpaces << "";
    // The link is well formed but carries SPRING1, so storing it would redeem a different code
    // from the one entered.
    QTest::newRow("link of another code") << "SPRING2" << link << "production" << "111" << true << badLink << "";
    QTest::newRow("plain http link") << "SPRING1" << QString(link).replace("https:", "http:") << "production"
                                     << "111" << true << badLink << "";
    QTest::newRow("sandbox drops its link") << "SPRING1" << "anything" << "sandbox" << "111" << true << "" << "<none>";
    QTest::newRow("app without App Store id") << "SPRING1" << "" << "production" << "unassigned" << true << "" << "";
    // Both the name and the code are wrong here, and the message shows which check runs first.
    QTest::newRow("form error comes first") << "SPR ING" << "" << "production" << "111" << false
                                            << "Enter the public offer name that people should see." << "";
}

void ImportCommitTest::manualCode()
{
    QFETCH(QString, code);
    QFETCH(QString, link);
    QFETCH(QString, environment);
    QFETCH(QString, adamId);
    QFETCH(bool, validForm);
    QFETCH(QString, error);
    QFETCH(QString, storedLink);

    ControllerFixture f;
    f.makeReady();
    // The leading :: is needed because the fetched bool of the same name hides the function.
    OfferClassifyFields form = ::validForm();
    form.environment = environment;
    if (!validForm)
        form.name.clear();
    const bool committed = f.window->importManualCode(code, link, adamId, form, f.context());
    QCOMPARE(committed, error.isEmpty());
    QCOMPARE(f.window->importError().value_or(QString()), error);
    if (!committed) {
        // A refused entry must leave no half-made offer behind. The remaining checks need an
        // offer, so the row ends here.
        QVERIFY(f.offers().isEmpty());
        return;
    }
    const QList<PromoOffer *> offers = f.offers();
    QCOMPARE(offers.size(), 1);
    PromoOffer *offer = offers.first();
    QCOMPARE(offer->adamId(), adamId);
    QCOMPARE(offer->name(), QStringLiteral("Spring"));
    // A typed code has no file, so a filename is generated for it. The part between prefix and
    // suffix keeps two entries apart, as the end of this test checks.
    QVERIFY(offer->sourceFilename().startsWith(QStringLiteral("Manual-")));
    QVERIFY(offer->sourceFilename().endsWith(QStringLiteral(".csv")));
    QCOMPARE(offer->codes().size(), 1);
    QCOMPARE(offer->codes().first()->code(), code.trimmed());
    QCOMPARE(offer->codes().first()->redeemURL(), storedLink == QStringLiteral("<none>") ? QString() : storedLink);
    QCOMPARE(queuedIdentities(*f.window), QStringList{offer->identity()});
    // The entry is queued for publication like an imported file, but without a draft to return to.
    QVERIFY(f.window->importReviews().isEmpty());

    // A second entry of the same code is a file of its own.
    QVERIFY(f.window->importManualCode(code, link, adamId, form, f.context()));
    QCOMPARE(f.offers().size(), 2);
    QVERIFY(f.offers().at(0)->sourceFilename() != f.offers().at(1)->sourceFilename());
}

void ImportCommitTest::clearLocalImportHistory()
{
    ControllerFixture f;
    f.makeReady();
    QCOMPARE(f.window->clearLocalImportHistory(f.context()), 0);

    // Commits one file under its own intent, with codes made from the name, such as FIVE0 to
    // FIVE4, and with a draft, so that each offer also has a review to be cleared.
    auto add = [&f](const QString &name, int codes) {
        QStringList list;
        for (int i = 0; i < codes; ++i)
            list << name.toUpper() + QString::number(i);
        ImportDraft draft(KippetImportFile{}, PromoCSVParser::parse(exportOf(list), name));
        // QVERIFY can't be used in a lambda that returns a value, because on failure it executes a
        // plain return.
        if (!commit(f, {item(list, name)}, uuid::newId(), draft))
            qFatal("commit failed");
        return f.offerFrom(name);
    };
    PromoOffer *five = add(QStringLiteral("five"), 5);
    PromoOffer *seven = add(QStringLiteral("seven"), 7);
    PromoOffer *empty = add(QStringLiteral("empty"), 1);
    add(QStringLiteral("staged"), 2);
    PromoOffer *otherMember = add(QStringLiteral("othermember"), 2);
    PromoOffer *otherWorkspace = add(QStringLiteral("otherworkspace"), 2);
    PromoOffer *pending = add(QStringLiteral("pending"), 2);
    PromoOffer *reviewed = add(QStringLiteral("reviewed"), 2);
    PromoOffer *waiting = add(QStringLiteral("waiting"), 2);
    // All but "staged" are published. Five, seven and empty are to be cleared, and each of the
    // others gets one reason of its own to stay: another member, another workspace, a pending
    // publication, an open review or a place in the queue.
    for (PromoOffer *offer : {five, seven, empty, otherMember, otherWorkspace, pending, reviewed, waiting})
        f.publish(offer, QStringLiteral("p1"), QStringLiteral("offer-1"));
    otherMember->setPublishedMemberID(QStringLiteral("someone-else"));
    otherWorkspace->setPublishedWorkspaceID(QStringLiteral("other-workspace"));
    pending->setPublicationPending(true);
    // Takes the only code from this offer. It must still be cleared, but it adds nothing to the
    // number returned.
    f.context()->deleteObject(empty->codes().first());
    f.context()->save();
    // Replaces the queue, which the commits above had filled. Without this, five and seven would
    // still be waiting in it and would be kept as well.
    f.window->setPendingPublicationOffers({waiting});
    f.window->setActiveReviewIdentity(reviewed->identity());
    // Copied now, because the offer is deleted by the call below and its pointer must not be used
    // afterwards.
    const QString fiveIdentity = five->identity();
    QVERIFY(f.window->importReviews().contains(fiveIdentity));

    // The result counts codes, not offers: 5 and 7 and 0 make 12.
    QCOMPARE(f.window->clearLocalImportHistory(f.context()), 12);
    QStringList left;
    for (PromoOffer *offer : f.offers())
        left << offer->sourceFilename();
    QCOMPARE(left, QStringList({"staged", "othermember", "otherworkspace", "pending", "reviewed", "waiting"}));
    QVERIFY(!f.window->importReviews().contains(fiveIdentity));
    // Six offers remain with 2 codes each. That this is 12 again is a coincidence and not the
    // number removed above.
    QCOMPARE(f.context()->fetch<OfferCode>().size(), 12);
}

QTEST_MAIN(ImportCommitTest)
#include "tst_importcommit.moc"
