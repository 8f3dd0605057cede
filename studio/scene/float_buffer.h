#pragma once
// A QList<float> of a given size whose contents are left unset, for readers that write every
// element right away: a large display buffer then costs one pass over memory, not two.

#include <QList>

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace scene {

inline QList<float> uninitializedFloatList(qsizetype size)
{
    if (size <= 0)
        return {};
    auto allocation = QTypedArrayData<float>::allocate(size);
    if (!allocation.first)
        return {};
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A display buffer of hundreds of MiB is written once, right away: in huge pages that costs
    // a few hundred page faults instead of one per 4 KiB, and the kernel frees it as quickly.
    constexpr std::uintptr_t kPage = 4096;
    constexpr qsizetype kWorthIt = qsizetype(8) << 20; // bytes
    if (qsizetype(sizeof(float)) * size >= kWorthIt) {
        const auto first = (reinterpret_cast<std::uintptr_t>(allocation.second) + kPage - 1) & ~(kPage - 1);
        const auto last = (reinterpret_cast<std::uintptr_t>(allocation.second + size)) & ~(kPage - 1);
        if (last > first)
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice only
    }
#endif
    return QList<float>(QArrayDataPointer<float>(allocation, size));
}

} // namespace scene
