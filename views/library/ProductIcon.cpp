/*
 * Paints an app's icon or its letter tile, and keeps the cached icon bytes and their load in step
 * with the sync controller. WharfenProductIcon::refresh is the centre: a new product, a session or
 * cache signal and being shown all lead there. It reads the cache, decodes changed bytes and,
 * while visible, asks IconLoadTask for a load. The load returns no image itself; a new icon
 * reaches the widget through the controller's cache and its signal.
 */
#include "views/library/ProductIcon.h"

#include "kit/KippetTheme.h"
#include "platform/text/Graphemes.h"
#include "sync/WharfenSyncController.h"
#include "views/library/KippetImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kippet {

QString productIconLetter(const QString &name) { return firstGrapheme(name).toUpper(); }

void paintProductIcon(QPainter &painter, const QRectF &rect, const QImage &image, const QString &name,
                      const QWidget *colorSource)
{
    // Takes the largest centred square: a 40 by 24 rect gives a 24 wide square starting 8 in from
    // the left, with a corner radius of 5.4 and a letter 11 pixels high.
    const qreal size = std::min(rect.width(), rect.height());
    const QRectF square(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    const qreal radius = productIconCornerRadius(size);
    QPainterPath clip;
    clip.addRoundedRect(square, radius, radius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image.isNull()) {
        painter.setClipPath(clip);
        painter.drawImage(square, image);
    } else {
        painter.setPen(Qt::NoPen);
        const QColor fill = kit::resolve(Color::kippetAccent, colorSource);
        painter.setBrush(fill);
        painter.drawPath(clip);
        const QString letter = productIconLetter(name);
        if (!letter.isEmpty()) {
            QFont font = kit::fontFor(kit::TextStyle::Body, QFont::Bold);
            // The tile is measured in pixels, so is its letter.
            font.setPixelSize(std::max(1, qRound(productIconLetterSize(size))));
            painter.setFont(font);
            // White, unless it would not read on the accent of this
            // appearance (large text needs 3 to 1).
            const QColor white(Qt::white);
            painter.setPen(kit::contrastRatio(white, fill) >= 3 ? white : kit::textOnFill(fill));
            painter.drawText(square, Qt::AlignCenter, letter);
        }
    }
    painter.restore();
}

// ---- load task ----

IconLoadTask::IconLoadTask(WharfenSyncController *sync, QObject *parent)
    : IconLoadTask(
          [controller = QPointer<WharfenSyncController>(sync)](WharfenPromoProduct product,
                                                               CancellationToken token) -> QCoro::Task<void> {
              // With the controller already gone the task simply completes, and the load counts as
              // finished.
              if (controller)
                  co_await controller->loadIcon(std::move(product), std::move(token));
          },
          parent)
{
}

IconLoadTask::IconLoadTask(Loader loader, QObject *parent) : QObject(parent), m_loader(std::move(loader)) {}

IconLoadTask::~IconLoadTask()
{
    if (m_source)
        m_source->cancel();
}

void IconLoadTask::request(const QString &key, const WharfenPromoProduct &product)
{
    // The key starts out empty, so the count of starts is what lets a first request with an empty
    // key through. A failed load is not tried again under the same key.
    if (m_starts > 0 && key == m_key)
        return;
    if (m_source)
        m_source->cancel();
    m_source.emplace();
    m_key = key;
    // The state is set before run is called: the coroutine runs at once up to its first
    // suspension, so a load that needs no waiting emits finished before this method returns.
    m_running = true;
    ++m_starts;
    QCoro::Task<void> running = run(this, m_loader, product, m_source->token(), ++m_sequence);
    Q_UNUSED(running);
}

// Static and with parameters by value, because the coroutine may outlive the task object and its
// arguments. The copied loader matters too: a coroutine lambda reads its captures from the
// closure, which has to live until the load ends.
QCoro::Task<void> IconLoadTask::run(QPointer<IconLoadTask> self, Loader loader, WharfenPromoProduct product,
                                    CancellationToken token, quint64 sequence)
{
    try {
        auto loading = loader(std::move(product), token);
        co_await std::move(loading);
    } catch (...) {
        // The sync controller keeps the previous icon; nothing to show here.
    }
    // A replaced load still gets here after its cancellation. It must not clear the running flag
    // of the newer load or announce it as finished. A failed load that is still current does emit
    // finished.
    if (!self || self->m_sequence != sequence)
        co_return;
    self->m_running = false;
    Q_EMIT self->finished();
}

// ---- widget ----

WharfenProductIcon::WharfenProductIcon(const WharfenPromoProduct &product, WharfenSyncController *sync, qreal size,
                                       QWidget *parent)
    : QWidget(parent), m_product(product), m_sync(sync), m_size(size), m_task(new IconLoadTask(sync, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The row or header around the icon names the app.
    setAccessibleName(QString());
    if (m_sync) {
        connect(m_sync, &WharfenSyncController::sessionChanged, this, &WharfenProductIcon::refresh);
        connect(m_sync, &WharfenSyncController::iconCacheChanged, this, &WharfenProductIcon::refresh);
    }
    kit::followAppearance(this, [this] { update(); });
    refresh();
}

void WharfenProductIcon::setProduct(const WharfenPromoProduct &product)
{
    m_product = product;
    refresh();
}

void WharfenProductIcon::refresh()
{
    const std::optional<QByteArray> bytes = m_sync ? m_sync->iconData(m_product) : std::nullopt;
    const QByteArray shown = bytes.value_or(QByteArray());
    // The cache signal may concern another app's icon, so unchanged bytes are not decoded again.
    if (shown != m_bytes || (shown.isEmpty() && !m_image.isNull())) {
        m_bytes = shown;
        m_image = decodeImageBytes(m_bytes);
    }
    // A hidden icon takes what the cache has but starts no load; showEvent calls refresh again,
    // and the request goes out then.
    if (m_sync && isVisible())
        m_task->request(m_sync->iconTaskID(m_product), m_product);
    update();
}

QSize WharfenProductIcon::sizeHint() const
{
    const int side = qCeil(m_size);
    return {side, side};
}

void WharfenProductIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintProductIcon(painter, QRectF(rect()), m_image, m_product.name, this);
}

void WharfenProductIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

} // namespace kippet

#include "moc_ProductIcon.cpp"
