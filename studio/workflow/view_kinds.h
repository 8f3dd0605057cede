#pragma once
// The kinds that choose what the main window shows, as enums: a product of a project, the kind of
// a project-tree item, the measuring tool. Signals of the tree and the files keep their strings
// ("at", "model", "image", ...); these are the one conversion between the two.

#include <QString>

#include <optional>

// A project's products as the views show them.
enum class ResultKind { At, Model, PointCloud, Ortho, Gaussian };

// The key of a product in the project tree and its signals: "at", "model", "pointcloud", "ortho",
// "gaussian".
QString resultKindKey(ResultKind kind);
// Empty for a key no product has.
std::optional<ResultKind> resultKindFromKey(const QString& key);

// What a click in the project tree selected.
enum class SelectionKind { Image, Camera, Gcp, Result, Group };

// "image", "camera", "gcp", "result", "group".
QString selectionKindKey(SelectionKind kind);
std::optional<SelectionKind> selectionKindFromKey(const QString& key);

// The measuring tool of the 2D view; the numbers are those the view and the analysis panel carry.
enum class MeasureMode { None = 0, Point = 1, Line = 2, Area = 3 };
