#pragma once

// The Generate Codes sheet: a thin window-modal sheet over
// GenerateCodesState. Every change of the state redraws the form on the next
// turn of the event loop (keeping the focused field and its cursor); every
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
    QWidget *buildContent();
    void addPurchaseSection(QVBoxLayout *into);
    void addOfferSection(QVBoxLayout *into, const WharfenAppleGenerationOptions &options);
    void addPromoPageSection(QVBoxLayout *into);
    void addMoreOptionsSection(QVBoxLayout *into, const WharfenAppleGenerationOptions &options);
    void addSavedRequestPanel(QVBoxLayout *into, const WharfenGenerationIntent &intent);
    void addResultCard(QVBoxLayout *into, const WharfenGenerationJob &job);
    void addReviewSection(QVBoxLayout *into, const WharfenGenerationJob &job);
    void addPreparingSection(QVBoxLayout *into);
    void addSetupCard(QVBoxLayout *into, WharfenGenerationSetupIssue issue);
    void addEarlierRequests(QVBoxLayout *into, const QList<WharfenGenerationIntent> &intents);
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
    bool m_renderQueued = false;
    // Groups that stay open across redraws (view state only).
    bool m_regionsExpanded = false;
    bool m_offerDetailsExpanded = false;
};

// The sheet as the app screen opens it: window-modal over `parent`, not yet
// shown; it deletes itself once closed.
QDialog *makeGenerateCodesSheet(WharfenSyncController &sync, const WharfenPromoProduct &product,
                                bool canImportAppCodes, std::function<void()> importAppCodes, QWidget *parent);

} // namespace generationview
} // namespace kippet
