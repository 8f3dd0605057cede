#pragma once
// Aligning a POS text file with the project's photographs: which column holds what, which lines
// name which photograph, and the POS store "pos.json" that the run hands to the engine (its
// positions override the photographs' EXIF GPS). Pure functions over a file and a list; the
// alignment dialog calls them with its settings.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One POS line matched to a project photograph.
struct PosAlignEntry {
    QString imagePath; // as stored in the project's photograph list
    double x = 0.0;    // east or longitude, in the declared CRS
    double y = 0.0;    // north or latitude
    double z = 0.0;    // height; 0 when the line's height is not a number
    double sx = 0.0;   // the line's own 1-sigma accuracies in metres, only with hasSigma
    double sy = 0.0;
    double sz = 0.0;
    bool hasSigma = false;
};

// Where the fields of a POS line are; columns count from 0, an accuracy column of -1 is absent.
struct PosColumns {
    int skipRows = 0;
    int image = 0;
    int east = 1;
    int north = 2;
    int height = 3;
    int sigmaEast = -1;
    int sigmaNorth = -1;
    int sigmaHeight = -1;

    // Per-line accuracies are read only when all three columns are given.
    bool sigmaInUse() const { return sigmaEast >= 0 && sigmaNorth >= 0 && sigmaHeight >= 0; }
};

struct PosAlignment {
    bool opened = false; // the file could be read
    int records = 0;     // lines long enough for the four columns, matched or not
    QList<PosAlignEntry> entries;

    int entriesWithSigma() const;
};

// How many columns the file offers: the most fields any of its first 8 lines splits into
// (header and comment lines included); 0 when it cannot be read.
int posColumnCount(const QString& path);

// Reads the POS text file (UTF-8, byte-order mark, "\r\n" / "\n" / "\r" line ends) and matches its
// lines to the photographs: by the folder and base name the line names, else by base name alone
// (without extension, any letter case), a later photograph winning over an earlier one with the
// same key. Lines up to `skipRows`, blank lines and lines starting with "#" are not records; a
// line whose east or north is not a finite number, or whose name matches nothing, gives no entry.
PosAlignment alignPosFile(const QString& path, const QStringList& projectImages, const PosColumns& columns);

// "POS 记录 N 条，匹配到工程影像 M 张（按文件名对应）[，其中 K 张带逐条精度]".
QString posSummaryText(const PosAlignment& alignment, bool sigmaInUse);

// The POS store: {"epsg", "sigma": [default east, north, height], "source_file", "entries": [...]}.
QJsonObject posStoreObject(const QList<PosAlignEntry>& entries, int epsg, const double defaultSigma[3],
                           const QString& sourceFile);
// Writes the store indented, whole or not at all; false (the old file untouched) on any failure.
bool writePosStore(const QString& path, const QJsonObject& store);
