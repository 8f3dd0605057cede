#pragma once
// Small path helpers behind the product queries of ProjectRecord. None creates anything.

#include <QString>

// folder + "/" + name; nothing is checked.
QString childPath(const QString& folder, const QString& name);

// folder + "/output/images/" + name, else folder + "/Products/tiff/" + name, whichever exists
// first; else empty.
QString productImagePath(const QString& folder, const QString& name);
// The path when an entry of that path exists, else empty.
QString existingOrEmpty(const QString& path);
// The folder when it holds "2d_tile.json", else empty.
QString tileDirIfIndexed(const QString& folder);
