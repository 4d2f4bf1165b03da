#pragma once

// The imports the signed-in member saved in this workspace that still wait
// to be published (never published, or pending publication again), newest
// first, as the sidebar's notice and the "Finish CSV Imports" sheet list
// them. The list follows the library and the session live. An import that
// was never sent can be removed; the sheet asks to close itself when its
// list goes from some rows to none, never when it opened empty.

#include "library/models/LibraryModels.h"
#include "platform/store/ModelContext.h"
#include "sync/WharfenSyncController.h"
#include "views/controller/KippetController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace kippet {
class KippetController;
class PromoOffer;
namespace store {
class ModelContext;
}
} // namespace kippet

namespace kippet::sidebar {

// Staged by this session's member in its workspace, and not published or
// pending publication. Nothing without a session.
bool isStagedImport(const PromoOffer &offer, const OptionalMemberSession &session);
// The staged imports of the library for the session, newest import first.
// An unreadable library gives none.
QList<PromoOffer *> stagedImports(store::ModelContext *context, const OptionalMemberSession &session);

class StagedImportsState : public QObject {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Finish CSV Imports");
    static inline const QString closeTitle = QStringLiteral("Close");
    static inline const QString removeTitle = QStringLiteral("Remove Import");
    // The desktop removes with the context menu or the Delete key.
    static inline const QString footer = QStringLiteral(
        "Imported CSVs stay on this device until you publish them to a live app in Wharfen. Right-click or press "
        "Delete to remove one you don't need.");

    StagedImportsState(KippetController *controller, store::ModelContext *context, QObject *parent = nullptr);

    KippetController *controller() const { return m_controller; }
    const QList<QPointer<PromoOffer>> &offers() const { return m_offers; }

    // The file name, else the offer's display name.
    static QString rowTitle(const PromoOffer &offer);
    // "<unused codes> codes · Finish publishing to a live app".
    static QString rowDetail(const PromoOffer &offer);
    // Only an import that was never attempted.
    static bool canRemove(const PromoOffer &offer);

    // Drops a removable import through the sync controller; a refusal
    // changes nothing.
    void remove(PromoOffer *offer);
    // The publish sheet for one row.
    void publish(PromoOffer *offer);

    // Reads the list again (the library or the session changed).
    void refresh();

Q_SIGNALS:
    // The list changed, or what one of its rows says.
    void offersChanged();
    void publishRequested(kippet::PromoOffer *offer);
    // The list went from some rows to none.
    void dismissRequested();

private:
    QPointer<KippetController> m_controller;
    QPointer<store::ModelContext> m_context;
    // What each row of the list last said: its title, detail and removability.
    static QStringList rowTexts(const QList<QPointer<PromoOffer>> &offers);

    QList<QPointer<PromoOffer>> m_offers;
    QStringList m_rows;
};

} // namespace kippet::sidebar
