#pragma once

// Shows an image decoded from raw bytes, stretched to the widget's frame.
// Bytes that are not an image show nothing (no placeholder, no error).
// Small images decode at once; larger ones on a worker thread, the newest
// bytes winning.

#include <QByteArray>
#include <QImage>
#include <QWidget>

namespace kippet {

// The image of the bytes; a null image when they do not decode.
QImage decodeImageBytes(const QByteArray &bytes);

class KippetImage : public QWidget {
    Q_OBJECT
public:
    // Bytes up to this size decode on the main thread.
    static constexpr qsizetype inlineDecodeLimit = 256 * 1024;

    explicit KippetImage(const QByteArray &data = {}, QWidget *parent = nullptr);

    const QByteArray &data() const { return m_data; }
    void setData(const QByteArray &data);
    // The decoded image; null while decoding or when the bytes are no image.
    const QImage &image() const { return m_image; }

Q_SIGNALS:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void show(QImage image);

    QByteArray m_data;
    QImage m_image;
    quint64 m_sequence = 0;
};

} // namespace kippet
