/*
 * Matches the lines of a POS text file to project photographs and turns the matches into a JSON
 * store. alignPosFile first indexes the photographs by base name and by folder plus base name,
 * then reads the file once, looking up each record and checking its numbers. The caller passes the
 * resulting entries to posStoreObject and the object to writePosStore. posColumnCount and
 * posSummaryText serve the steps around this: offering columns to choose from and reporting the
 * result.
 */
#include "workflow/pos_alignment.h"

#include "common/whole_file.h"
#include "scene/text_fields.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kColumnProbeLines = 8;

// A field as a number in the one fixed format (decimal point, blanks around ignored); "nan" and
// "inf" are not positions.
bool finiteNumber(const QString& field, double& value)
{
    bool ok = false;
    const double v = field.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    // Written only on success, so a caller's variable keeps its old value when the field is
    // rejected.
    value = v;
    return true;
}

// Lowers only the folder name; the base key must arrive in lower case already or the lookup
// misses.
QString folderKey(const QString& folderName, const QString& baseKey)
{
    return folderName.toLower() + QLatin1Char('/') + baseKey;
}

} // namespace

int PosAlignment::entriesWithSigma() const
{
    return static_cast<int>(std::count_if(entries.cbegin(), entries.cend(),
                                          [](const PosAlignEntry& e) { return e.hasSigma; }));
}

int posColumnCount(const QString& path)
{
    int columns = 0;
    for (const QString& line : readFirstLines(path, kColumnProbeLines))
        columns = std::max(columns, static_cast<int>(splitFieldsLine(line).size()));
    return columns;
}

PosAlignment alignPosFile(const QString& path, const QStringList& projectImages, const PosColumns& columns)
{
    PosAlignment result;

    // Later photographs replace earlier ones under the same key.
    QHash<QString, QString> byName;
    QHash<QString, QString> byFolder;
    byName.reserve(projectImages.size());
    byFolder.reserve(projectImages.size());
    for (const QString& image : projectImages) {
        const QFileInfo info(image);
        // Only the last extension is cut: "DSC.001.JPG" gives "dsc.001".
        const QString base = info.completeBaseName().toLower();
        byName.insert(base, image);
        byFolder.insert(folderKey(info.dir().dirName(), base), image);
    }

    // The highest column index in use. With the default columns 0 to 3 it is 3, so a line needs at
    // least 4 fields.
    const int required = std::max({columns.image, columns.east, columns.north, columns.height});
    const bool sigmaInUse = columns.sigmaInUse();
    const int sigmaColumns = std::max({columns.sigmaEast, columns.sigmaNorth, columns.sigmaHeight});
    int lineNumber = 0;
    result.opened = forEachTextLine(path, [&](const QString& rawLine) {
        ++lineNumber;
        const QString line = rawLine.trimmed();
        // skipRows counts raw lines, blank and comment lines included, because the number goes up
        // before this test.
        if (lineNumber <= columns.skipRows || line.isEmpty() || line.startsWith(QLatin1Char('#')))
            return true;
        const QStringList fields = splitFieldsLine(line);
        if (fields.size() <= required)
            return true;
        // Counted before the name is looked up, so records minus entries is the number of lines
        // that found no photograph or had no usable position.
        ++result.records;

        // QFileInfo splits at "/" on every platform, so "D:\F1\IMG_1.JPG" becomes
        // "D:/F1/IMG_1.JPG" and is looked up as "f1/img_1".
        const QString name = QString(fields.at(columns.image)).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QFileInfo nameInfo(name);
        const QString baseKey = nameInfo.completeBaseName().toLower();
        if (baseKey.isEmpty())
            return true;
        const QString folder = nameInfo.path();
        QString image;
        // A bare file name has the path ".", which names no folder to search by.
        if (!folder.isEmpty() && folder != QLatin1String(".")) {
            const QString lastFolder = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
            image = byFolder.value(folderKey(lastFolder, baseKey));
        }
        // Also reached when the line names a folder the project does not have, so photographs
        // moved to another folder still match by base name.
        if (image.isEmpty())
            image = byName.value(baseKey);
        if (image.isEmpty())
            return true;

        PosAlignEntry entry;
        entry.imagePath = image;
        if (!finiteNumber(fields.at(columns.east), entry.x) || !finiteNumber(fields.at(columns.north), entry.y))
            return true;
        if (!finiteNumber(fields.at(columns.height), entry.z))
            entry.z = 0.0;
        // A line too short for the accuracy columns still gives an entry, only without its own
        // accuracies.
        if (sigmaInUse && fields.size() > sigmaColumns) {
            double sx = 0, sy = 0, sz = 0;
            // The three accuracies are taken together or not at all; a single zero, negative or
            // unreadable value drops them all.
            if (finiteNumber(fields.at(columns.sigmaEast), sx) && finiteNumber(fields.at(columns.sigmaNorth), sy)
                && finiteNumber(fields.at(columns.sigmaHeight), sz) && sx > 0 && sy > 0 && sz > 0) {
                entry.sx = sx;
                entry.sy = sy;
                entry.sz = sz;
                entry.hasSigma = true;
            }
        }
        // Nothing merges repeats: two lines naming the same photograph give two entries, in file
        // order.
        result.entries.append(entry);
        return true;
    });
    return result;
}

QString posSummaryText(const PosAlignment& alignment, bool sigmaInUse)
{
    QString text = QStringLiteral("POS 记录 %1 条，匹配到工程影像 %2 张（按文件名对应）")
                       .arg(alignment.records)
                       .arg(alignment.entries.size());
    if (sigmaInUse)
        text += QStringLiteral("，其中 %1 张带逐条精度").arg(alignment.entriesWithSigma());
    return text;
}

QJsonObject posStoreObject(const QList<PosAlignEntry>& entries, int epsg, const double defaultSigma[3],
                           const QString& sourceFile)
{
    QJsonArray list;
    for (const PosAlignEntry& e : entries) {
        QJsonObject o{{QStringLiteral("image"), e.imagePath},
                      {QStringLiteral("x"), e.x},
                      {QStringLiteral("y"), e.y},
                      {QStringLiteral("z"), e.z}};
        // The keys are left out rather than written as 0, so an entry without its own accuracies
        // can be told apart.
        if (e.hasSigma) {
            o.insert(QStringLiteral("sx"), e.sx);
            o.insert(QStringLiteral("sy"), e.sy);
            o.insert(QStringLiteral("sz"), e.sz);
        }
        list.append(o);
    }
    return QJsonObject{{QStringLiteral("epsg"), epsg},
                       {QStringLiteral("sigma"), QJsonArray{defaultSigma[0], defaultSigma[1], defaultSigma[2]}},
                       {QStringLiteral("source_file"), sourceFile},
                       {QStringLiteral("entries"), list}};
}

bool writePosStore(const QString& path, const QJsonObject& store)
{
    return saveWholeFile(path, QJsonDocument(store).toJson(QJsonDocument::Indented));
}
