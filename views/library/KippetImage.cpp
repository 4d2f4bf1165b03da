/*
 * Turns image bytes into a picture painted over the whole widget. setData numbers each accepted
 * change, then decodes at once or hands the bytes to decodeOnWorker, and both ways end in show.
 * The number lets a late worker result be recognised as outdated and dropped.
 */
#include "views/library/KippetImage.h"

#include "platform/async/WorkerPool.h"

#include <QPainter>
#include <QPointer>

#include <functional>

namespace kippet {

namespace {

QCoro::Task<void> decodeOnWorker(QByteArray bytes, std::function<void(QImage)> done)
{
    auto decoding = onWorkerPool([bytes] { return decodeImageBytes(bytes); });
    QImage image = co_await std::move(decoding);
    done(std::move(image));
}

} // namespace

QImage decodeImageBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    return QImage::fromData(bytes);
}

KippetImage::KippetImage(const QByteArray &data, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setData(data);
}

void KippetImage::setData(const QByteArray &data)
{
    if (data == m_data && (m_sequence > 0 || data.isEmpty()))
        return;
    m_data = data;
    const quint64 sequence = ++m_sequence;
    if (data.size() <= inlineDecodeLimit) {
        show(decodeImageBytes(data));
        return;
    }
    // The old picture goes now, since it no longer matches data() while the worker runs.
    show(QImage());
    // The widget may be deleted before the worker finishes; the guarded pointer then reads null.
    QPointer<KippetImage> self(this);
    QCoro::Task<void> running = decodeOnWorker(data, [self, sequence](QImage image) {
        // Newer bytes arrived meanwhile: theirs is the image to show.
        if (self && self->m_sequence == sequence)
            self->show(std::move(image));
    });
    Q_UNUSED(running);
}

void KippetImage::show(QImage image)
{
    // Going from no picture to no picture emits nothing.
    if (image.isNull() && m_image.isNull())
        return;
    m_image = std::move(image);
    update();
    Q_EMIT imageChanged();
}

void KippetImage::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), m_image);
}

} // namespace kippet

#include "moc_KippetImage.cpp"
