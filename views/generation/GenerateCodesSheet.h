#pragma once

// The Generate Codes sheet: a thin window-modal sheet over
// GenerateCodesState. Every change of the state brings the form up to date on
// the next turn of the event loop: each part is made once and then updated in
// place, so the focus, an open list, typed text and a press survive; every
// control writes one field of the state or starts one of its operations.

#include "kit/KippetSheet.h"
#include "views/generation/GenerateCodesState.h"

#include <QPointer>
#include <QPushButton>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kippet {

class WharfenSyncController;
struct WharfenPromoProduct;

namespace kit {
class KeyedParts;
class KippetActionBar;
class KippetPage;
} // namespace kit

namespace generationview {

class GenerateCodesSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    GenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product, bool canImportAppCodes,
                       std::function<void()> importAppCodes, QWidget *parent = nullptr);
    ~GenerateCodesSheet() override;

    GenerateCodesState *state() const { return m_state; }
    // Redraws at once (tests; the sheet itself redraws on the next turn).
    void renderNow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleRender();
    void render();
    void renderContent(kit::KeyedParts *into);
    void addPurchaseSection(kit::KeyedParts *into);
    void addOfferSection(kit::KeyedParts *into, const WharfenAppleGenerationOptions &options);
    void addPromoPageSection(kit::KeyedParts *into);
    void addMoreOptionsSection(kit::KeyedParts *into, const WharfenAppleGenerationOptions &options);
    void addSavedRequestPanel(kit::KeyedParts *into, const WharfenGenerationIntent &intent);
    void addResultCard(kit::KeyedParts *into, const WharfenGenerationJob &job);
    void addReviewSection(kit::KeyedParts *into, const WharfenGenerationJob &job);
    void addPreparingSection(kit::KeyedParts *into);
    void addSetupCard(kit::KeyedParts *into, WharfenGenerationSetupIssue issue);
    void addEarlierRequests(kit::KeyedParts *into, const QList<WharfenGenerationIntent> &intents);
    void renderActionBar();

    GenerateCodesState *m_state;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_adminLink = nullptr;
    kit::KippetPage *m_page = nullptr;
    QVBoxLayout *m_holder = nullptr;
    QPointer<QWidget> m_content;
    kit::KippetActionBar *m_bar = nullptr;
    QPointer<QWidget> m_barContent;
    QVBoxLayout *m_barLayout = nullptr;
    bool m_renderQueued = false;
    // Groups that stay open across redraws (view state only).
    bool m_regionsExpanded = false;
};

// The sheet as the app screen opens it: window-modal over `parent`, not yet
// shown; it deletes itself once closed.
QDialog *makeGenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                bool canImportAppCodes, std::function<void()> importAppCodes, QWidget *parent);

} // namespace generationview
} // namespace kippet
