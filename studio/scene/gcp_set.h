#pragma once
// The project's ground control points and the two files they live in: "gcp.json" in the
// project folder (the studio's own store) and "control_point.json" in the working directory
// (the engine's input, photographs named by the engine's image keys). The set belongs to the
// open project and is used on the GUI thread only.

#include "scene/image_key_map.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

struct GcpObservation {
    QString imagePath; // the photograph's path as the studio knows it
    double u = 0.0;    // pixel column of the mark
    double v = 0.0;    // pixel row of the mark
};

struct GcpPoint {
    enum Usage { Control = 0, Check = 1, Unused = 2 };

    QString id;
    double east = 0.0;  // easting, or longitude in degrees in a geographic system
    double north = 0.0; // northing, or latitude in degrees in a geographic system
    double alt = 0.0;   // metres
    int usage = Control;
    double horAcc = 0.02; // metres
    double verAcc = 0.03; // metres
    QList<GcpObservation> observations;

    // Index of the mark in the same photograph (compared by image path key), or -1.
    int findObservation(const QString& imagePath) const;
};

// Which 0-based fields of a text line hold what; every column index is 0 or more.
struct GcpColumnMapping {
    int nameColumn = 0;
    int eastColumn = 1;
    int northColumn = 2;
    int altColumn = 3;
    int skipLines = 0; // leading lines skipped (a header)
};

class GcpSet {
public:
    QList<GcpPoint> points; // in display order; new points are appended

    // Replaces the points with those of a "gcp.json" file (the set is cleared first, also on
    // failure); true when the file opened and holds a JSON object. Missing values read as defaults.
    bool load(const QString& path);
    // The same from the file's bytes in memory.
    bool loadFromBytes(const QByteArray& bytes);
    // Writes the points as indented "gcp.json", whole or not at all; false on any failure, and
    // the previous file is then left as it was.
    bool save(const QString& path) const;
    // Merges points from a delimited text file by name: an existing point gets new coordinates
    // only, an unknown name is appended. Returns the rows taken, or -1 when the file cannot be
    // opened (the set unchanged). Rows that do not parse are skipped.
    int importText(const QString& path, const GcpColumnMapping& mapping);
    // The same from the file's bytes in memory (never -1).
    int importTextFromBytes(const QByteArray& bytes, const GcpColumnMapping& mapping);
    // Writes the engine's "control_point.json", compact, whole or not at all; false on any
    // failure. Marks on photographs without an engine image key are left out.
    bool writeControlPointFile(const QString& path, int epsg, bool geographic, const QString& crsName,
                               const ImageKeyMap& keys) const;

private:
    int importLines(const std::function<bool(const std::function<bool(const QString&)>&)>& forEachLine,
                    const GcpColumnMapping& mapping);
};
