/*
 * Builds the label of an EPSG code from one database lookup, whose empty name selects the short
 * form.
 */
#include "workflow/crs_display_text.h"

#include "scene/crs_database.h"

QString crsDisplayText(int code)
{
    const QString name = CrsDatabase::instance().lookupEpsg(code).name;
    if (name.isEmpty())
        return QStringLiteral("EPSG:%1").arg(code);
    return QStringLiteral("EPSG:%1  %2").arg(QString::number(code), name);
}
