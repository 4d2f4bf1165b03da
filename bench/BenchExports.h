#pragma once

// Code-file exports made up for the benchmarks: a header row, then a code
// and its redemption link per row (optionally with a name column), as many
// rows as fit in the byte budget.

#include <QByteArray>
#include <QRandomGenerator>

namespace kippet::bench {

inline QByteArray randomCode(QRandomGenerator &random)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray code(12, Qt::Uninitialized);
    for (char &c : code)
        c = alphabet[random.bounded(32)];
    return code;
}

inline QByteArray makeExport(qsizetype budget, quint32 seed, const QByteArray &name = {})
{
    QRandomGenerator random(seed);
    QByteArray text = name.isEmpty() ? QByteArray("Code,Redemption URL\n") : QByteArray("Code,Redemption URL,Offer Name\n");
    for (;;) {
        const QByteArray code = randomCode(random);
        QByteArray row = code + ",https://apps.apple.com/redeem?ctx=offercodes&id=1534712345&code=" + code;
        if (!name.isEmpty())
            row += ",\"" + name + "\"";
        row += "\r\n";
        if (text.size() + row.size() > budget)
            break;
        text += row;
    }
    return text;
}

} // namespace kippet::bench
