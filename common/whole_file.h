#pragma once
// Whole files of the studio, written and read.
//
// Files the user would miss if they were torn are replaced whole or not at all: the bytes go to a
// temporary file beside the target, which is renamed over it only when every byte was written.

#include <QByteArray>
#include <QIODevice>
#include <QString>

// Whether a missing folder of the target is made first or counts as a failure (a store that
// belongs in an existing folder must not bring a deleted one back).
enum class MissingFolder { Create, Fail };

// False on any failure, the old file then left as it was; `error` (when given) then holds the
// reason.
bool saveWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                   MissingFolder missingFolder = MissingFolder::Create);

// Reading. Every file the studio reads is opened without blocking and taken only when it is a
// regular file: a FIFO put in place of a project file would otherwise hold the caller for good,
// and a device such as /dev/zero would never end. Each kind of file has its own size cap, far
// above the largest real file of that kind.
class QFile;

inline constexpr qint64 kMiB = qint64(1) << 20;
// "tessaly.project.json": the project's settings and its image list.
inline constexpr qint64 kProjectFileMaxBytes = 64 * kMiB;
// The JSON and text side files: "gcp.json", "pos.json", "image_gps.json", "2d_tile.json", an
// epsg file, world and projection files, material libraries.
inline constexpr qint64 kSideFileMaxBytes = 64 * kMiB;
// "run_history.json": 200 short entries.
inline constexpr qint64 kRunHistoryMaxBytes = 16 * kMiB;
// Task and stage files, the report's inputs: the engine shell's own limit for a task file.
inline constexpr qint64 kTaskFileMaxBytes = 256 * kMiB;
// "tileset.json" and the tile contents it names.
inline constexpr qint64 kTileFileMaxBytes = 1024 * kMiB;
// Products read through a mapping or in blocks (meshes, point clouds, triangulation results,
// photographs): bounded by the address space rather than by memory.
inline constexpr qint64 kProductFileMaxBytes = qint64(1) << 40;

// Opens `file` (its name already set) for reading when its name denotes a regular file of at
// most `maxBytes` bytes. On failure `error` (when given) names the file: "无法打开文件：%1",
// "不是普通文件：%1" or "文件过大：%1（超过 %2 MiB）".
bool openRegularFile(QFile& file, qint64 maxBytes, QString* error = nullptr,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);

// The whole of a regular file of at most `maxBytes` bytes; false (and `out` empty) otherwise,
// with the reason in `error` as above. A file that grows past the cap while it is read fails too.
bool readWholeFile(const QString& path, qint64 maxBytes, QByteArray* out, QString* error = nullptr);
