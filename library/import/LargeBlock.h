#pragma once

// Array storage for the large blocks of the import road: the bytes of a file
// or archive member as they are read, and the blocks of a parse result, each
// filled front to back once.
//
// A first read or parse in a fresh process faults in every page of these
// blocks, and on a virtual machine a page costs far more than the work done
// on it: on the machines the figures in bench/ come from, some 25 µs for a
// 4 KiB page fault, and another 9 µs or so the first time the program itself
// touches a page that the kernel filled for it (the bytes a read() put
// there). Both are paid per page, so a block of more than a few hundred pages
// starts its objects on a 2 MiB boundary (the slack before it is never
// touched) and asks for huge pages, which bring a 4 MiB file's faults from
// thousands down to a handful.

#include <QArrayDataPointer>

#include <cstdint>

#include <sys/mman.h>

namespace kippet::largeblock {

inline constexpr qsizetype hugePageBytes = 2 * 1024 * 1024;

template <typename T>
QArrayDataPointer<T> allocate(qsizetype count)
{
    if (count * qsizetype(sizeof(T)) < hugePageBytes / 4) {
        auto [header, data] = QTypedArrayData<T>::allocate(count);
        if (!header && count > 0)
            qBadAlloc();
        return QArrayDataPointer<T>(header, data);
    }
    const qsizetype slack = 2 * hugePageBytes / qsizetype(sizeof(T)) + 1;
    auto [header, data] = QTypedArrayData<T>::allocate(count + slack);
    if (!header)
        qBadAlloc();
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const auto boundary = (address + std::uintptr_t(hugePageBytes) - 1) & ~std::uintptr_t(hugePageBytes - 1);
    T *begin = data + (boundary - address + sizeof(T) - 1) / sizeof(T);
    const auto end = reinterpret_cast<std::uintptr_t>(data + count + slack) & ~std::uintptr_t(hugePageBytes - 1);
#ifdef MADV_HUGEPAGE
    if (end > boundary)
        madvise(reinterpret_cast<void *>(boundary), end - boundary, MADV_HUGEPAGE); // advice: a refusal changes nothing
#endif
    QArrayDataPointer<T> storage(header, data);
    storage.setBegin(begin);
    return storage;
}

} // namespace kippet::largeblock
