/*
 * Converts the view enums to their string keys and back. Each enum has one table that both
 * directions search, so a pair is written once and the two cannot disagree. An enum value without
 * an entry gives an empty string, and an unknown key gives no value.
 */
#include "workflow/view_kinds.h"

#include <iterator>

namespace {

struct ResultKey {
    ResultKind kind;
    const char* key;
};
// A new ResultKind needs its entry here, or both lookups miss it.
constexpr ResultKey kResultKeys[] = {
    {ResultKind::At, "at"},       {ResultKind::Model, "model"},       {ResultKind::PointCloud, "pointcloud"},
    {ResultKind::Ortho, "ortho"}, {ResultKind::Gaussian, "gaussian"},
};

struct SelectionKey {
    SelectionKind kind;
    const char* key;
};
constexpr SelectionKey kSelectionKeys[] = {
    {SelectionKind::Image, "image"},   {SelectionKind::Camera, "camera"}, {SelectionKind::Gcp, "gcp"},
    {SelectionKind::Result, "result"}, {SelectionKind::Group, "group"},
};

} // namespace

QString resultKindKey(ResultKind kind)
{
    for (const ResultKey& k : kResultKeys)
        if (k.kind == kind)
            return QLatin1String(k.key);
    return {};
}

std::optional<ResultKind> resultKindFromKey(const QString& key)
{
    // The comparison is exact and case-sensitive: "ortho" matches, "Ortho" does not.
    for (const ResultKey& k : kResultKeys)
        if (key == QLatin1String(k.key))
            return k.kind;
    return std::nullopt;
}

QString selectionKindKey(SelectionKind kind)
{
    for (const SelectionKey& k : kSelectionKeys)
        if (k.kind == kind)
            return QLatin1String(k.key);
    return {};
}

std::optional<SelectionKind> selectionKindFromKey(const QString& key)
{
    for (const SelectionKey& k : kSelectionKeys)
        if (key == QLatin1String(k.key))
            return k.kind;
    // Nothing is substituted for an unknown key, so the caller has to test the optional.
    return std::nullopt;
}
