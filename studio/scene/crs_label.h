#pragma once
// How the studio names a coordinate reference system wherever it shows one: "EPSG:4547  CGCS2000
// / 3-degree Gauss-Kruger CM 114E" (the code, two blanks, the database's name), or "EPSG:4547"
// alone when the database does not know the code.

#include <QString>

inline QString crsLabelText(int code, const QString& name)
{
    return name.isEmpty() ? QStringLiteral("EPSG:%1").arg(code) : QStringLiteral("EPSG:%1  %2").arg(code).arg(name);
}
