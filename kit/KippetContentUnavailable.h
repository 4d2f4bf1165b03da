#pragma once

// The "nothing to show here" page: a large symbol, a title, a description
// and an actions area, centred in whatever space it is given. Title and
// description are plain text.

#include "kit/KippetTheme.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kippet::kit {

class KippetSymbol;

class KippetContentUnavailable : public QWidget {
    Q_OBJECT
public:
    KippetContentUnavailable(const QString &title, const QString &symbol, const QString &description = {},
                             QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setDescription(const QString &description);
    QLabel *titleLabel() const { return m_title; }
    QLabel *descriptionLabel() const { return m_description; }
    KippetSymbol *symbolView() const { return m_symbol; }
    // Buttons and other content below the description; add them centred
    // (Qt::AlignHCenter, or kit::centredRow for wrapping text).
    QVBoxLayout *actionsLayout() const { return m_actions; }
    // The space around the content (default 32).
    void setPadding(int padding);

private:
    KippetSymbol *m_symbol;
    QLabel *m_title;
    QLabel *m_description;
    QVBoxLayout *m_actions;
    QVBoxLayout *m_outer;
};

} // namespace kippet::kit
