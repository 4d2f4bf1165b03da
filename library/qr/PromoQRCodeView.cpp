/*
 * Shows a link as a QR bitmap, or a short note when no bitmap can be made. The constructor decides
 * this once: m_code is set only on the bitmap path, which is what showsCode reports, while
 * m_content is set on both. QRImageWidget keeps itself square through its size hints and paints
 * the bitmap, with the white card behind it when framed. The child widgets belong to their Qt
 * parents, so nothing is deleted by hand.
 */
#include "library/qr/PromoQRCodeView.h"

#include "library/qr/QRCode.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace kippet {

namespace {
// Used both for the minimum size and when painting; the two must agree, or a framed code could
// shrink below one pixel per module.
constexpr int kCardPadding = 20;
constexpr qreal kCornerRadius = 24;
constexpr int kShadowRadius = 18;
constexpr int kShadowOffsetY = 8;

// The QR bitmap, square, scaled to fit with nearest-neighbour sampling.
class QRImageWidget final : public QWidget {
public:
    QRImageWidget(QImage image, bool framed, QWidget *parent) : QWidget(parent), m_image(std::move(image)), m_framed(framed)
    {
        setAccessibleName(QStringLiteral("QR code for the App Store redemption link"));
        setMaximumWidth(PromoQRCodeView::maximumContentWidth);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The policy flag makes layouts ask heightForWidth, which returns the width and so keeps
        // the widget square.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override
    {
        return {PromoQRCodeView::maximumContentWidth, PromoQRCodeView::maximumContentWidth};
    }
    QSize minimumSizeHint() const override
    {
        // At least one pixel per module: a bitmap 33 pixels wide needs 33, or 33 + 2 * 20 = 73
        // inside the card.
        const int side = m_image.width() + (m_framed ? 2 * kCardPadding : 0);
        return {side, side};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The largest centred square: in a 280 by 200 widget the side is 200 and the square starts
        // at x = 40, y = 0.
        const int side = qMin(width(), height());
        QRect square((width() - side) / 2, (height() - side) / 2, side, side);
        if (m_framed) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            QPainterPath card;
            // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it
            // inside the widget.
            card.addRoundedRect(QRectF(square).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
            painter.fillPath(card, Qt::white);
            painter.setPen(QPen(QColor(0, 0, 0, qRound(255 * 0.08)), 1));
            painter.drawPath(card);
            painter.setRenderHint(QPainter::Antialiasing, false);
            // The code moves inside the card's padding: a side of 280 leaves 240.
            square = square.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
        }
        // A framed side of 40 or less leaves no room for the code, so the card alone is painted.
        if (square.width() <= 0)
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(square, m_image); // nearest neighbour: modules stay sharp
    }

private:
    QImage m_image;
    bool m_framed;
};
} // namespace

PromoQRCodeView::PromoQRCodeView(const QUrl &url, bool framed, QWidget *parent)
    : QWidget(parent), m_url(url), m_framed(framed)
{
    auto *layout = new QHBoxLayout(this);
    const std::optional<QImage> image = qrCodeImage(url);
    if (image) {
        auto *code = new QRImageWidget(*image, framed, this);
        if (framed) {
            // The widget takes ownership of the effect in setGraphicsEffect.
            auto *shadow = new QGraphicsDropShadowEffect(code);
            shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.12)));
            shadow->setBlurRadius(kShadowRadius);
            shadow->setOffset(0, kShadowOffsetY);
            code->setGraphicsEffect(shadow);
            // Room for the shadow around the card.
            layout->setContentsMargins(kShadowRadius, kShadowRadius, kShadowRadius, kShadowRadius + kShadowOffsetY);
        } else {
            // Set explicitly because a layout otherwise brings the style's default margins.
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(code, 0, Qt::AlignCenter);
        m_code = code;
        m_content = code;
        return;
    }

    // Reached only without a bitmap; m_code stays null.
    layout->setContentsMargins(0, 0, 0, 0);
    auto *note = new QWidget(this);
    note->setMaximumWidth(maximumContentWidth);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    const QIcon icon = QIcon::fromTheme(QStringLiteral("view-barcode-qr"));
    // A theme without this icon gives a null one, and the note then shows its text alone.
    if (!icon.isNull()) {
        auto *symbol = new QLabel(note);
        symbol->setPixmap(icon.pixmap(16, 16));
        row->addWidget(symbol, 0, Qt::AlignTop);
    }
    auto *text = new QLabel(QStringLiteral("QR code unavailable. Copy the redemption link instead."), note);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(text, 1);
    layout->addWidget(note, 0, Qt::AlignCenter);
    m_content = note;
}

} // namespace kippet

#include "moc_PromoQRCodeView.cpp"
