/*
 * Finds the borders of user-perceived characters with ICU's character break iterator, opened for
 * each call and closed by its smart pointer. Both functions fall back to code points when it
 * cannot be opened.
 */
#include "platform/text/Graphemes.h"

#include <unicode/ubrk.h>

#include <memory>

namespace kippet {

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads the view's own memory, so it must not outlive the text.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status) || !breaks) {
        // Without break data every code point counts as one character.
        return text.toString().toUcs4().size();
    }
    qsizetype count = 0;
    ubrk_first(breaks.get());
    // Each step ends one character, so the steps taken are the count.
    while (ubrk_next(breaks.get()) != UBRK_DONE)
        ++count;
    return count;
}

QString firstGrapheme(QStringView text)
{
    if (text.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status) || !breaks) {
        // Without break data the first code point stands for the character.
        return text.left(text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1).toString();
    }
    ubrk_first(breaks.get());
    const int32_t end = ubrk_next(breaks.get());
    return text.left(end == UBRK_DONE ? text.size() : end).toString();
}

} // namespace kippet
