#pragma once
// How the studio names a CRS: "EPSG:<code>  <name>" with the name from the CRS database, or
// "EPSG:<code>" alone when the database does not know the code (or is not open).

#include <QString>

QString crsDisplayText(int code);
