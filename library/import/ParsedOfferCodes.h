#pragma once

// The accepted codes of a code file, kept compact: an export of the 4 MiB
// limit holds some 46,000 rows, and memory a process has not touched yet
// costs more to fault in than parsing the rows it would hold. A row here is
// 8 bytes and its code's text; a link is kept as its head when it is the
// code after a head (shared by the rows that agree on it), and written out
// only otherwise; the app ids are kept once per run of rows that share one.
//
// Callers read a row as a ParsedOfferCode value, or through the accessors
// that give its parts without building the rest.

#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

namespace kippet {

// One accepted code of a file.
struct ParsedOfferCode {
    QString code;
    // The row's redemption link as written in the file.
    std::optional<QString> redeemURL;
    // The app's App Store id, or "unassigned" when the row does not tell it.
    QString adamId;

    bool operator==(const ParsedOfferCode &) const = default;
};

class ParsedOfferCodes {
public:
    ParsedOfferCodes() = default;
    ParsedOfferCodes(const ParsedOfferCodes &) = default;
    ParsedOfferCodes &operator=(const ParsedOfferCodes &) = default;
    // A list moved from is empty.
    ParsedOfferCodes(ParsedOfferCodes &&other) noexcept { swap(other); }
    ParsedOfferCodes &operator=(ParsedOfferCodes &&other) noexcept
    {
        ParsedOfferCodes taken(std::move(other));
        swap(taken);
        return *this;
    }
    void swap(ParsedOfferCodes &other) noexcept;
    ParsedOfferCodes(std::initializer_list<ParsedOfferCode> codes);
    explicit ParsedOfferCodes(const QList<ParsedOfferCode> &codes);

    qsizetype size() const { return m_rowCount; }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return m_rowCount == 0; }

    // Row i as a value of its own (a copy: changing it changes no row).
    const ParsedOfferCode at(qsizetype i) const;
    const ParsedOfferCode operator[](qsizetype i) const { return at(i); }
    const ParsedOfferCode constFirst() const { return at(0); }
    const ParsedOfferCode first() const { return at(0); }
    const ParsedOfferCode constLast() const { return at(size() - 1); }
    const ParsedOfferCode last() const { return at(size() - 1); }

    // The code of row i; the string shares the rows' text.
    QString code(qsizetype i) const;
    QStringView codeView(qsizetype i) const;
    const QString &adamId(qsizetype i) const;
    bool hasRedeemURL(qsizetype i) const { return runOf(i).form != LinkForm::none; }
    std::optional<QString> redeemURL(qsizetype i) const;
    // Writes row i's link into out, reusing its memory where it can; false
    // (and out empty) when the row has none.
    bool redeemURLInto(qsizetype i, QString &out) const;

    QList<ParsedOfferCode> toList() const;

    // Room for rows, and for characters of their text, ahead of appending.
    void reserve(qsizetype rows, qsizetype textChars = 0);
    // The same for an empty list, with a table of tableSlots 32-bit slots,
    // all 0, between the rows and their text: a parser's duplicate check,
    // in the block that a first parse faults in anyway. The list keeps it
    // (and a copy shares it); table() gives where it is now, which changes
    // when the list grows past what was reserved.
    void reserveWithTable(qsizetype rows, qsizetype textChars, qsizetype tableSlots);
    quint32 *table();
    void append(const ParsedOfferCode &code) { append(code.code, code.redeemURL, code.adamId); }
    // A link that ends with its code is kept as its head, shared with the
    // row before when the heads agree.
    void append(QStringView code, std::optional<QStringView> redeemURL, const QString &adamId);

    bool operator==(const ParsedOfferCodes &other) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ParsedOfferCode;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = const ParsedOfferCode;

        const_iterator() = default;
        const ParsedOfferCode operator*() const { return m_codes->at(m_index); }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }

    private:
        friend class ParsedOfferCodes;
        const_iterator(const ParsedOfferCodes *codes, qsizetype index) : m_codes(codes), m_index(index) {}
        const ParsedOfferCodes *m_codes = nullptr;
        qsizetype m_index = 0;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    struct Row {
        quint32 code; // where the code starts in the text
        quint32 codeSize;
    };
    enum class LinkForm : quint8 { none, head, whole };
    // Rows from firstRow up to the next run's share their app id and the
    // form of their link: none, the code after a head (at link, linkSize
    // characters long), or, for a run of one row, the link written out.
    struct Run {
        qsizetype firstRow;
        QString adamId;
        quint32 link;
        quint32 linkSize;
        LinkForm form;
    };

    const Run &runOf(qsizetype i) const;
    const Row *rows() const { return reinterpret_cast<const Row *>(m_block.data()); }
    Row *rows() { return reinterpret_cast<Row *>(m_block.data()); }
    qsizetype textStart() const { return m_rowCapacity * rowUnits + m_tableSlots * slotUnits; }
    const char16_t *text() const { return m_block.data() + textStart(); }
    QStringView view(quint32 start, quint32 size) const { return QStringView(text() + start, size); }
    QString shared(quint32 start, quint32 size) const;
    // A block of its own with room for rows and text characters, holding
    // the rows and text so far.
    void reallocate(qsizetype rowCapacity, qsizetype textCapacity);
    // Copies text after the text so far, with a NUL after it; returns where
    // it starts.
    quint32 write(QStringView text);

    static constexpr qsizetype rowUnits = qsizetype(sizeof(Row) / sizeof(char16_t));
    static constexpr qsizetype slotUnits = qsizetype(sizeof(quint32) / sizeof(char16_t));

    // The rows, the table if any, then the rows' text, in one block: a first
    // parse faults in one block's pages, and a 4 MiB export's result fits
    // one huge page. The text has a NUL after each piece so that a string
    // sharing a piece is terminated as every string is.
    QString::DataPointer m_block;
    qsizetype m_rowCount = 0;
    qsizetype m_rowCapacity = 0;
    qsizetype m_tableSlots = 0;
    qsizetype m_textSize = 0;
    qsizetype m_textCapacity = 0;
    QList<Run> m_runs;
    // The head of the last link that ended with its code.
    quint32 m_lastHead = 0;
    quint32 m_lastHeadSize = 0;
    bool m_hasHead = false;
};

} // namespace kippet
