/*
 * Stores parsed codes compactly: one block of char16_t units holds the row records, an optional
 * lookup table and the text, while runs hold the link data and adamId that neighbouring rows have
 * in common. append writes the text and extends or starts a run; the accessors find a row's run
 * and hand out strings that share the block. Such strings, like copies of the container, raise the
 * block's reference count, so each writer first checks needsDetach and moves to a block of its own
 * through reallocate.
 */
#include "library/import/ParsedOfferCodes.h"

#include "library/import/LargeBlock.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kippet {

ParsedOfferCodes::ParsedOfferCodes(std::initializer_list<ParsedOfferCode> codes)
{
    reserve(qsizetype(codes.size()));
    for (const ParsedOfferCode &code : codes)
        append(code);
}

ParsedOfferCodes::ParsedOfferCodes(const QList<ParsedOfferCode> &codes)
{
    reserve(codes.size());
    for (const ParsedOfferCode &code : codes)
        append(code);
}

void ParsedOfferCodes::swap(ParsedOfferCodes &other) noexcept
{
    // The offsets in the rows, the runs and m_lastHead refer to this block, so they have to change
    // hands together with it.
    m_block.swap(other.m_block);
    std::swap(m_rowCount, other.m_rowCount);
    std::swap(m_rowCapacity, other.m_rowCapacity);
    std::swap(m_tableSlots, other.m_tableSlots);
    std::swap(m_textSize, other.m_textSize);
    std::swap(m_textCapacity, other.m_textCapacity);
    m_runs.swap(other.m_runs);
    std::swap(m_lastHead, other.m_lastHead);
    std::swap(m_lastHeadSize, other.m_lastHeadSize);
    std::swap(m_hasHead, other.m_hasHead);
}

const ParsedOfferCode ParsedOfferCodes::at(qsizetype i) const
{
    return ParsedOfferCode{code(i), redeemURL(i), adamId(i)};
}

// Runs are sorted by firstRow and the first starts at row 0. With runs starting at 0, 3 and 7, row
// 5 finds the run at 7 as the first one after it and steps back to the one at 3.
const ParsedOfferCodes::Run &ParsedOfferCodes::runOf(qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < size());
    if (m_runs.size() == 1)
        return m_runs.constFirst();
    // The last run that starts at or before the row.
    const auto after = std::upper_bound(m_runs.cbegin(), m_runs.cend(), i,
                                        [](qsizetype row, const Run &run) { return row < run.firstRow; });
    return *std::prev(after);
}

// Makes a string over part of the block without copying. The reference it holds keeps the text
// alive after the container is gone, and write puts a terminator after each piece, as QString data
// needs.
QString ParsedOfferCodes::shared(quint32 start, quint32 size) const
{
    if (size == 0)
        return QString(QLatin1String(""));
    QString::DataPointer piece = m_block; // holds a reference
    piece.setBegin(const_cast<char16_t *>(text()) + start);
    piece.size = size;
    return QString(std::move(piece));
}

QString ParsedOfferCodes::code(qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < size());
    const Row &row = rows()[i];
    return shared(row.code, row.codeSize);
}

QStringView ParsedOfferCodes::codeView(qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < size());
    const Row &row = rows()[i];
    return view(row.code, row.codeSize);
}

const QString &ParsedOfferCodes::adamId(qsizetype i) const
{
    return runOf(i).adamId;
}

std::optional<QString> ParsedOfferCodes::redeemURL(qsizetype i) const
{
    const Run &run = runOf(i);
    if (run.form == LinkForm::none)
        return std::nullopt;
    if (run.form == LinkForm::whole)
        return shared(run.link, run.linkSize);
    QString link;
    redeemURLInto(i, link);
    return link;
}

bool ParsedOfferCodes::redeemURLInto(qsizetype i, QString &out) const
{
    const Run &run = runOf(i);
    if (run.form == LinkForm::none) {
        out.clear();
        return false;
    }
    if (run.form == LinkForm::whole) {
        out = shared(run.link, run.linkSize);
        return true;
    }
    const QStringView head = view(run.link, run.linkSize);
    const QStringView code = codeView(i);
    // Reusing the buffer of an unshared string saves an allocation per row when a caller loops
    // with the same out. A shared one is replaced, since detaching it would copy text that is
    // about to be dropped.
    if (out.isDetached()) {
        out.resize(0);
        out.reserve(head.size() + code.size());
    } else {
        out = QString(head.size() + code.size(), Qt::Uninitialized);
        out.resize(0);
    }
    out.append(head).append(code);
    return true;
}

QList<ParsedOfferCode> ParsedOfferCodes::toList() const
{
    QList<ParsedOfferCode> list;
    list.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

// Moves everything to a new block laid out as rows, table, text. Text offsets count from the start
// of the text, so they stay valid when the parts before it grow. Both capacities must be at least
// what is in use.
void ParsedOfferCodes::reallocate(qsizetype rowCapacity, qsizetype textCapacity)
{
    // Offsets into the text are 32 bits wide.
    if (textCapacity > qsizetype(std::numeric_limits<quint32>::max()))
        qBadAlloc();
    QString::DataPointer block =
        largeblock::allocate<char16_t>(rowCapacity * rowUnits + m_tableSlots * slotUnits + textCapacity);
    char16_t *newTable = block.data() + rowCapacity * rowUnits;
    char16_t *newText = newTable + m_tableSlots * slotUnits;
    if (m_rowCount > 0)
        std::copy_n(rows(), m_rowCount, reinterpret_cast<Row *>(block.data()));
    if (m_tableSlots > 0) {
        // No old block means the table is new, straight from reserveWithTable, and starts with
        // zeroed slots.
        if (m_block.data())
            std::copy_n(m_block.data() + m_rowCapacity * rowUnits, m_tableSlots * slotUnits, newTable);
        else
            std::fill_n(newTable, m_tableSlots * slotUnits, char16_t(0));
    }
    if (m_textSize > 0)
        std::copy_n(text(), m_textSize, newText);
    // The old block and capacity are replaced last, because the copies above use them to find the
    // old parts.
    m_block = std::move(block);
    m_rowCapacity = rowCapacity;
    m_textCapacity = textCapacity;
}

// Never shrinks. A shared block is replaced even when the capacity suffices, so the appends that
// follow start on an unshared one.
void ParsedOfferCodes::reserve(qsizetype rows, qsizetype textChars)
{
    const qsizetype rowCapacity = std::max(rows, m_rowCapacity);
    const qsizetype textCapacity = std::max(textChars, m_textCapacity);
    if (m_block.needsDetach() || rowCapacity > m_rowCapacity || textCapacity > m_textCapacity)
        reallocate(rowCapacity, textCapacity);
}

void ParsedOfferCodes::reserveWithTable(qsizetype rows, qsizetype textChars, qsizetype tableSlots)
{
    Q_ASSERT(isEmpty() && m_tableSlots == 0);
    // Dropping the block first makes reallocate zero the table instead of copying from a block
    // that has none; the slot count must be set before the call, which sizes the block by it.
    m_block = QString::DataPointer();
    m_tableSlots = tableSlots;
    reallocate(std::max(rows, m_rowCapacity), std::max(textChars, m_textCapacity));
}

// The pointer lets the caller write, so a shared block is detached first. It is valid until the
// next reallocation, which an append can cause.
quint32 *ParsedOfferCodes::table()
{
    if (m_tableSlots == 0)
        return nullptr;
    if (m_block.needsDetach())
        reallocate(m_rowCapacity, m_textCapacity);
    return reinterpret_cast<quint32 *>(m_block.data() + m_rowCapacity * rowUnits);
}

// Adds the piece and a terminator to the text and returns its offset. The piece must not point
// into this object's own block, which growing may release before the copy.
quint32 ParsedOfferCodes::write(QStringView piece)
{
    const qsizetype needed = piece.size() + 1;
    if (m_block.needsDetach() || m_textCapacity - m_textSize < needed)
        reallocate(m_rowCapacity, std::max({m_textSize + needed, 2 * m_textCapacity, qsizetype(256)}));
    const auto start = quint32(m_textSize);
    char16_t *out = m_block.data() + textStart() + start;
    std::copy_n(piece.utf16(), piece.size(), out);
    out[piece.size()] = u'\0';
    m_textSize += needed;
    return start;
}

void ParsedOfferCodes::append(QStringView code, std::optional<QStringView> redeemURL, const QString &adamId)
{
    if (m_block.needsDetach() || m_rowCount == m_rowCapacity)
        reallocate(std::max<qsizetype>(16, 2 * m_rowCapacity), std::max<qsizetype>(m_textCapacity, 256));

    Run run{m_rowCount, adamId, 0, 0, LinkForm::none};
    Row row{};
    // For code "AB12" and link "L-AB12" the head "L-" is stored with size 2. A next row with
    // "CD34" and "L-CD34" writes just its code and points to the same head. A link equal to its
    // code, or not ending in it, is stored whole.
    if (redeemURL && redeemURL->size() > code.size() && !code.isEmpty() && redeemURL->endsWith(code)) {
        // The code after a head: the head is written once for as long as
        // the links' heads agree.
        const QStringView head = redeemURL->chopped(code.size());
        if (!m_hasHead || view(m_lastHead, m_lastHeadSize) != head) {
            m_lastHead = write(head);
            m_lastHeadSize = quint32(head.size());
            m_hasHead = true;
        }
        run.form = LinkForm::head;
        run.link = m_lastHead;
        run.linkSize = m_lastHeadSize;
        row.code = write(code);
    } else {
        row.code = write(code);
        if (redeemURL) {
            run.form = LinkForm::whole;
            run.link = write(*redeemURL);
            run.linkSize = quint32(redeemURL->size());
        }
    }
    row.codeSize = quint32(code.size());

    // A whole link belongs to one row, so such a row always starts a run. Rows without a link have
    // 0 for link and size, and join when the adamId matches.
    const bool joinsLastRun = !m_runs.isEmpty() && run.form != LinkForm::whole && [&] {
        const Run &last = m_runs.constLast();
        return last.form == run.form && last.link == run.link && last.linkSize == run.linkSize
            && last.adamId == adamId;
    }();
    if (!joinsLastRun)
        m_runs.append(std::move(run));
    // Stored at the end because write may have moved the block, which would leave an earlier row
    // pointer dangling.
    rows()[m_rowCount] = row;
    ++m_rowCount;
}

bool ParsedOfferCodes::operator==(const ParsedOfferCodes &other) const
{
    if (size() != other.size())
        return false;
    // Compares the rebuilt values, so containers that differ in capacity or in how their links are
    // stored can still be equal.
    for (qsizetype i = 0; i < size(); ++i) {
        if (at(i) != other.at(i))
            return false;
    }
    return true;
}

} // namespace kippet
