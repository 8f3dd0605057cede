#pragma once
// A QList<float> of a given size whose contents are left unset, for readers that write every
// element right away: a large display buffer then costs one pass over memory, not two.

#include <QList>

namespace scene {

inline QList<float> uninitializedFloatList(qsizetype size)
{
    if (size <= 0)
        return {};
    auto allocation = QTypedArrayData<float>::allocate(size);
    if (!allocation.first)
        return {};
    return QList<float>(QArrayDataPointer<float>(allocation, size));
}

} // namespace scene
