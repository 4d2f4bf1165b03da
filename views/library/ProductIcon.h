#pragma once

// The square icon of one live app: the icon from the sync controller's
// cache once there is one, until then an accent tile with the app name's
// first character. The icon's load is a task keyed by the sync controller's
// iconTaskID: a new key (sign-in, sign-out, another account or server, a
// new icon address) cancels the running load and starts one again.

#include "api/records/LiveAppRecords.h"
#include "platform/async/Cancellation.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPainter;

namespace kippet {

class WharfenSyncController;

// The tile's letter: the name's first user-perceived character, upper-cased
// (empty for an empty name).
QString productIconLetter(const QString &name);
// Corner radius and letter size of an icon `size` points wide.
inline qreal productIconCornerRadius(qreal size) { return size * 0.225; }
inline qreal productIconLetterSize(qreal size) { return size * 0.46; }
// Draws the icon into `rect` (a square): `image` when it is not null, else
// the lettered tile; both with the rounded corners.
void paintProductIcon(QPainter &painter, const QRectF &rect, const QImage &image, const QString &name,
                      const QWidget *colorSource);

// One icon's load, restarted when its key changes. Deleting it cancels the
// running load, which then ends without touching it.
class IconLoadTask : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<void>(WharfenPromoProduct, CancellationToken)>;

    // Loads through the sync controller's loadIcon.
    explicit IconLoadTask(WharfenSyncController *sync, QObject *parent = nullptr);
    IconLoadTask(Loader loader, QObject *parent);
    ~IconLoadTask() override;

    // Starts the load for `key` unless it already runs (or ran) for it.
    void request(const QString &key, const WharfenPromoProduct &product);
    const QString &key() const { return m_key; }
    bool isRunning() const { return m_running; }
    // Loads started so far.
    int starts() const { return m_starts; }

Q_SIGNALS:
    void finished();

private:
    static QCoro::Task<void> run(QPointer<IconLoadTask> self, Loader loader, WharfenPromoProduct product,
                                 CancellationToken token, quint64 sequence);

    Loader m_loader;
    QString m_key;
    std::optional<CancellationSource> m_source;
    quint64 m_sequence = 0;
    bool m_running = false;
    int m_starts = 0;
};

// The icon as a widget (the offers screen's header).
class WharfenProductIcon : public QWidget {
    Q_OBJECT
public:
    WharfenProductIcon(const WharfenPromoProduct &product, WharfenSyncController *sync, qreal size,
                       QWidget *parent = nullptr);

    void setProduct(const WharfenPromoProduct &product);
    const WharfenPromoProduct &product() const { return m_product; }
    IconLoadTask *loadTask() const { return m_task; }
    // Whether the downloaded icon shows (else the tile).
    bool showsImage() const { return !m_image.isNull(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    WharfenPromoProduct m_product;
    QPointer<WharfenSyncController> m_sync;
    qreal m_size;
    IconLoadTask *m_task;
    QByteArray m_bytes;
    QImage m_image;
};

} // namespace kippet
