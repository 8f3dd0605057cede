#pragma once
// The studio's read-only view of PROJ's CRS database (proj.db): names and kinds of EPSG
// systems, a text search over them, and the Transverse Mercator parameters of projected
// systems. One object for the process, used on the GUI thread only (the SQL connection belongs
// to the thread that opened it). While the database is not open every question answers empty.

#include "scene/tm_params.h"

#include <QList>
#include <QString>

// One row of the database's CRS list.
struct CrsRecord {
    int code = 0; // EPSG code; 0: no such system
    QString name;
    QString type; // "geographic 2D", "geographic 3D", "projected", ...
};

class CrsDatabase {
public:
    static CrsDatabase& instance();

    // Opens the file read-only the first time it succeeds; later calls return true at once.
    bool open(const QString& path);
    bool isOpen() const { return m_open; }

    CrsRecord lookupEpsg(int code) const;
    bool isGeographicEpsg(int code) const;
    // Non-deprecated geographic and projected systems whose name contains text or whose code
    // starts with it, projected first, then by code; at most limit rows.
    QList<CrsRecord> searchCrs(const QString& text, int limit) const;
    // ok is false unless the system is a Transverse Mercator projection whose parameters are all
    // in units the studio can convert; false easting and northing come back in metres, and
    // metresPerUnit is the unit of the system's eastings and northings.
    TmParams queryTmParams(int code) const;

    CrsDatabase(const CrsDatabase&) = delete;
    CrsDatabase& operator=(const CrsDatabase&) = delete;

private:
    CrsDatabase() = default;
    bool m_open = false;
};
