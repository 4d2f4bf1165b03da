#pragma once

// Shows a redemption link as a QR code, scaled up without smoothing and at
// most 280 pixels wide, centred. Framed: on a white rounded card with a
// hairline border and a soft shadow. When no QR code can be made, a
// short note says to copy the link instead.

#include <QUrl>
#include <QWidget>

class QLabel;

namespace kippet {

class PromoQRCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumContentWidth = 280;

    PromoQRCodeView(const QUrl &url, bool framed, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    bool framed() const { return m_framed; }
    // False when the note is shown in place of a QR code.
    bool showsCode() const { return m_code != nullptr; }
    // The widget that shows the code or the note.
    QWidget *content() const { return m_content; }

private:
    QUrl m_url;
    bool m_framed;
    QWidget *m_code = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace kippet
