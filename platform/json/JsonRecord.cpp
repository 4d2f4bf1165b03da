#include "platform/json/JsonRecord.h"

#include "platform/time/DateTime.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace kippet::json {

DecodeError::DecodeError(Reason reason, QString path, QString detail)
    : m_reason(reason), m_path(std::move(path)), m_detail(std::move(detail))
{
}

QString DecodeError::message() const
{
    QString what;
    switch (m_reason) {
    case Reason::notJson: what = QStringLiteral("not JSON"); break;
    case Reason::missing: what = QStringLiteral("missing member"); break;
    case Reason::null: what = QStringLiteral("null value"); break;
    case Reason::wrongType: what = QStringLiteral("wrong type"); break;
    case Reason::invalidValue: what = QStringLiteral("invalid value"); break;
    }
    QString out = m_path.isEmpty() ? what : QStringLiteral("%1 at %2").arg(what, m_path);
    if (!m_detail.isEmpty())
        out += QStringLiteral(" (") + m_detail + QLatin1Char(')');
    return out;
}

const char *DecodeError::what() const noexcept
{
    m_what = message().toUtf8();
    return m_what.constData();
}

QString joinPath(const QString &parent, const QString &key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('.') + key;
}

QString joinIndex(const QString &parent, qsizetype index)
{
    return parent + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

namespace detail {
const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "boolean";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "string";
    case QJsonValue::Array: return "array";
    case QJsonValue::Object: return "object";
    case QJsonValue::Undefined: return "nothing";
    }
    return "unknown";
}

void throwType(const QString &path, const char *expected, const QJsonValue &v)
{
    throw DecodeError(DecodeError::Reason::wrongType, path,
                      QStringLiteral("expected %1, found %2")
                          .arg(QLatin1String(expected), QLatin1String(typeName(v))));
}
} // namespace detail

bool Codec<bool>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isBool())
        detail::throwType(path, "boolean", v);
    return v.toBool();
}

qint64 Codec<qint64>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        detail::throwType(path, "integer", v);
    // Integers that the parser kept exactly come back as CBOR integers; a
    // number written with a fraction or exponent is accepted only when it is
    // a whole number inside the 64-bit range.
    const QCborValue c = QCborValue::fromJsonValue(v);
    if (c.isInteger())
        return c.toInteger();
    const double d = v.toDouble();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<qint64>(d);
    throw DecodeError(DecodeError::Reason::wrongType, path, QStringLiteral("expected integer, found number"));
}

int Codec<int>::decode(const QJsonValue &v, const QString &path)
{
    const qint64 i = Codec<qint64>::decode(v, path);
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("integer out of range"));
    return static_cast<int>(i);
}

double Codec<double>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        detail::throwType(path, "number", v);
    const QCborValue c = QCborValue::fromJsonValue(v);
    return c.isInteger() ? static_cast<double>(c.toInteger()) : v.toDouble();
}

QString Codec<QString>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isString())
        detail::throwType(path, "string", v);
    return v.toString();
}

QUrl Codec<QUrl>::decode(const QJsonValue &v, const QString &path)
{
    const QString text = Codec<QString>::decode(v, path);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("not a URL"));
    return url;
}

QByteArray Codec<QByteArray>::decode(const QJsonValue &v, const QString &path)
{
    const QString text = Codec<QString>::decode(v, path);
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("not base64"));
    return *result;
}

QDateTime Codec<QDateTime>::decode(const QJsonValue &v, const QString &path)
{
    const QDateTime date = datetime::fromReferenceSeconds(Codec<double>::decode(v, path));
    if (!date.isValid())
        throw DecodeError(DecodeError::Reason::invalidValue, path, QStringLiteral("date out of range"));
    return date;
}

QJsonValue Codec<QDateTime>::encode(const QDateTime &d)
{
    return QJsonValue(datetime::toReferenceSeconds(d));
}

QJsonObject Codec<QJsonObject>::decode(const QJsonValue &v, const QString &path)
{
    if (!v.isObject())
        detail::throwType(path, "object", v);
    return v.toObject();
}

QJsonValue parse(const QByteArray &bytes)
{
    // QJsonDocument takes objects and arrays at the top level only; wrap the
    // text so that a bare scalar is read too.
    QJsonParseError error{};
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw DecodeError(DecodeError::Reason::notJson, {}, error.errorString());
    return doc.array().at(0);
}

QByteArray serialize(const QJsonValue &v)
{
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace kippet::json
