#pragma once

// The sheet "Finish CSV Imports": one row per staged import (its file name
// and how many codes wait), a row opens the publish sheet, and an import
// that was never sent is removed from its context menu or with the Delete
// key. It closes itself when the last row goes.

#include <QPushButton>

#include "kit/KippetSheet.h"
#include "views/sidebar/StagedImportsState.h"

#include <QColor>
#include <QDialog>
#include <QMenu>
#include <QPointer>

#include <functional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kippet::sidebar {

class StagedImportsView : public kit::KippetSheet {
    Q_OBJECT
public:
    using PublishSheet = std::function<QDialog *(KippetController *, PromoOffer *, QWidget *parent)>;

    // The sheet owns the state.
    StagedImportsView(StagedImportsState *state, PublishSheet publishSheet, QWidget *parent = nullptr);
    ~StagedImportsView() override;

    StagedImportsState *state() const { return m_state; }
    QListWidget *list() const { return m_list; }
    QLabel *footer() const { return m_footer; }
    QPushButton *closeButton() const { return m_close; }
    QDialog *publishSheet() const { return m_publishSheet; }
    QMenu *contextMenu() const { return m_menu; }
    // The offer of a list row.
    PromoOffer *offerAt(int row) const;
    // The row's context menu ("Remove Import" only while it can go).
    QMenu *buildContextMenu(PromoOffer *offer, QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void openPublishSheet(PromoOffer *offer);

    StagedImportsState *m_state;
    PublishSheet m_makePublishSheet;
    QListWidget *m_list;
    QLabel *m_footer;
    // The secondary ink the rows were drawn in (a new one redraws them).
    QColor m_rowInk;
    QPushButton *m_close;
    QPointer<QDialog> m_publishSheet;
    QPointer<QMenu> m_menu;
};

} // namespace kippet::sidebar
