#include "kit/OutsideText.h"

#include <QTextDocument>

namespace kippet::kit {

namespace {

constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

// Embeddings, overrides and isolates (and their ends): inside a name they
// could reach out of it, or close the isolate it is shown in.
bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isRightToLeft(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return true;
    default:
        return false;
    }
}

} // namespace

QString outsideDisplayText(const QString &text, qsizetype limit)
{
    QString out;
    bool changed = false;
    bool rightToLeft = false;
    qsizetype shown = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = text.at(i).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        if (shown == limit) {
            out.append(QChar(0x2026));
            changed = true;
            break;
        }
        if (c == u'\n' || c == u'\r' || c == u'\t') {
            out.append(QLatin1Char(' '));
            changed = true;
        } else if (QChar::category(c) == QChar::Other_Control || isBidiControl(c)) {
            changed = true;
            i += length;
            continue;
        } else {
            rightToLeft = rightToLeft || isRightToLeft(c);
            out.append(QStringView(text).mid(i, length));
        }
        ++shown;
        i += length;
    }
    if (rightToLeft)
        return QChar(firstStrongIsolate) + out + QChar(popDirectionalIsolate);
    return changed ? out : text;
}

QString plainToolTip(const QString &text, qsizetype limit)
{
    const QString shown = outsideDisplayText(text, limit);
    if (shown.isEmpty())
        return {};
    // Escaped and marked as rich text, so that it is neither read as markup
    // nor shown with its escapes.
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

} // namespace kippet::kit
