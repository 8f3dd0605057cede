#pragma once
// The engine's binary triangulation result ("VORNHEAD" files such as "kvat01.bin"): a
// streaming parser into an AtResult with an optional thinned display preview, and the one
// loader through which the studio reads a result in either file form.

#include "scene/at_result.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace scene {

// Parses `path` into `result` (an empty AtResult from the caller). Tie points are read only
// with `withPoints`, observations only with both flags. When `preview` is given it receives
// the tie points thinned to `pointBudget` (six floats a point, see point_preview.h); with
// `storeTiePoints` false the points then go only into the preview and `result.tiePoints` stays
// empty (observations are not read, having nothing to attach to). True when every part asked
// for was read completely and passed its bounds; on false the caller discards both outputs.
bool readAtResultBinary(const QString& path, bool withObservations, bool withPoints, int pointBudget,
    AtResult& result, QList<float>* preview = nullptr, bool storeTiePoints = true);

// The same from the file's bytes in memory.
bool readAtResultBinaryFromBytes(QByteArrayView bytes, bool withObservations, bool withPoints, int pointBudget,
    AtResult& result, QList<float>* preview = nullptr, bool storeTiePoints = true);

// The parser's result, or the empty AtResult when the file is rejected.
AtResult loadAtResultBinary(const QString& path, bool withObservations, bool withPoints);

// A path ending in ".bin" (any letter case) is read as binary with both flags; any other as XML,
// which stores tie points exactly when `withObservations` is set.
AtResult loadAtResult(const QString& path, bool withObservations, bool withPoints);

} // namespace scene

