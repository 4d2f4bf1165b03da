#pragma once

// One release's highlights in a window-modal sheet: the header with the
// entry's version, its summary and items, and a pinned Continue (the
// default button) that accepts the sheet. The presenter decides what
// continuing means; any other closing rejects it.

#include "appinfo/WhatsNew.h"
#include "kit/KippetSheet.h"

#include <QPushButton>
class QScrollArea;

namespace kippet::settings {

class WhatsNewSheet : public kit::KippetSheet {
    Q_OBJECT
public:
    static constexpr QSize minimumSheetSize{480, 560};

    explicit WhatsNewSheet(const appinfo::WhatsNewEntry &entry, QWidget *parent = nullptr);

    // The sheet of the running version's entry; null when it has none.
    static WhatsNewSheet *forRunningVersion(QWidget *parent);
    static QString titleFor(const appinfo::WhatsNewEntry &entry);

    QPushButton *continueButton() const { return m_continue; }
    QScrollArea *scrollArea() const { return m_scroll; }

private:
    QPushButton *m_continue;
    QScrollArea *m_scroll;
};

} // namespace kippet::settings
