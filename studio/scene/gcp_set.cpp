/*
 * Moves ground control points between memory, the JSON store, delimited text and the engine's
 * input. The path forms and the in-memory forms share one parser each: loading ends in
 * loadFromBytes, importing in importLines. They work on the one `points` list, which loading
 * replaces, importing merges into and the writers only read. Marks are matched to photographs by
 * imagePathKey, not by the path text itself. Both writers build their JSON completely before
 * handing it to writeWhole.
 */
#include "scene/gcp_set.h"

#include "common/whole_file.h"

#include "scene/image_path_key.h"
#include "scene/text_fields.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// These equal the initialisers of GcpPoint, which points imported from text keep; change both
// places together, or the two routes give different accuracies.
constexpr double kDefaultHorAcc = 0.02;
constexpr double kDefaultVerAcc = 0.03;
constexpr int kGeographicType = 2;
constexpr int kProjectedType = 3;

// The files belong in the project's folders; a folder that is gone is not made again.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    return saveWholeFile(path, bytes, nullptr, MissingFolder::Fail);
}

// A coordinate field: a finite number, blanks around it allowed.
bool readCoordinate(const QString& field, double& value)
{
    bool ok = false;
    value = field.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

int GcpPoint::findObservation(const QString& imagePath) const
{
    const QString key = scene::imagePathKey(imagePath);
    for (int i = 0; i < observations.size(); ++i) {
        if (scene::imagePathKey(observations[i].imagePath) == key)
            return i;
    }
    return -1;
}

bool GcpSet::load(const QString& path)
{
    // loadFromBytes clears as well, but a failed read returns before reaching it.
    points.clear();
    QByteArray bytes;
    if (!readWholeFile(path, kSideFileMaxBytes, &bytes))
        return false;
    return loadFromBytes(bytes);
}

bool GcpSet::loadFromBytes(const QByteArray& bytes)
{
    points.clear();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Malformed text gives a null document, so this one test covers both a parse error and a root
    // that is an array.
    if (!doc.isObject())
        return false;
    // A missing "points", or one that is no array, reads as an empty list: "{}" loads successfully
    // as an empty set.
    const QJsonArray list = doc.object().value(QLatin1String("points")).toArray();
    for (const QJsonValue& element : list) {
        // An element that is no object reads as an empty one and still becomes a point, with an
        // empty id and default values.
        const QJsonObject o = element.toObject();
        GcpPoint point;
        point.id = o.value(QLatin1String("id")).toString();
        point.east = o.value(QLatin1String("east")).toDouble(0.0);
        point.north = o.value(QLatin1String("north")).toDouble(0.0);
        point.alt = o.value(QLatin1String("alt")).toDouble(0.0);
        point.usage = o.value(QLatin1String("usage")).toInt(0);
        // The default also replaces a value of the wrong type: "0.05" in quotes reads as 0.02.
        point.horAcc = o.value(QLatin1String("hor_acc")).toDouble(kDefaultHorAcc);
        point.verAcc = o.value(QLatin1String("ver_acc")).toDouble(kDefaultVerAcc);
        for (const QJsonValue& mark : o.value(QLatin1String("observations")).toArray()) {
            const QJsonObject m = mark.toObject();
            point.observations.append({m.value(QLatin1String("image")).toString(),
                                       m.value(QLatin1String("u")).toDouble(0.0),
                                       m.value(QLatin1String("v")).toDouble(0.0)});
        }
        points.append(point);
    }
    return true;
}

bool GcpSet::save(const QString& path) const
{
    QJsonArray list;
    for (const GcpPoint& point : points) {
        QJsonArray marks;
        for (const GcpObservation& o : point.observations)
            marks.append(QJsonObject{{"image", o.imagePath}, {"u", o.u}, {"v", o.v}});
        // The key names must stay the same as those in loadFromBytes, where a renamed key would
        // silently read as its default.
        list.append(QJsonObject{{"id", point.id},
                                {"east", point.east},
                                {"north", point.north},
                                {"alt", point.alt},
                                {"usage", point.usage},
                                {"hor_acc", point.horAcc},
                                {"ver_acc", point.verAcc},
                                {"observations", marks}});
    }
    return writeWhole(path, QJsonDocument(QJsonObject{{"points", list}}).toJson(QJsonDocument::Indented));
}

int GcpSet::importText(const QString& path, const GcpColumnMapping& mapping)
{
    return importLines([&](const std::function<bool(const QString&)>& visit) { return forEachTextLine(path, visit); },
                       mapping);
}

int GcpSet::importTextFromBytes(const QByteArray& bytes, const GcpColumnMapping& mapping)
{
    return importLines(
        [&](const std::function<bool(const QString&)>& visit) {
            forEachTextLineInBytes(bytes, visit);
            return true;
        },
        mapping);
}

// forEachLine passes each line to the visitor it is given and returns whether the source could be
// opened.
int GcpSet::importLines(const std::function<bool(const std::function<bool(const QString&)>&)>& forEachLine,
                        const GcpColumnMapping& mapping)
{
    // The highest column index plus one: columns 0, 5, 4, 2 need 6 fields. Shorter rows are
    // dropped before any field is indexed.
    const int need = std::max({mapping.nameColumn, mapping.eastColumn, mapping.northColumn, mapping.altColumn}) + 1;
    // Column indices are never negative; a mapping that has one takes no row.
    const bool usable = std::min({mapping.nameColumn, mapping.eastColumn, mapping.northColumn, mapping.altColumn}) >= 0;
    int lineNumber = -1;
    int taken = 0;
    const bool opened = forEachLine([&](const QString& line) {
        if (++lineNumber < mapping.skipLines || !usable)
            return true;
        const QStringList fields = splitFieldsLine(line);
        if (fields.size() < need)
            return true;
        const QString name = fields[mapping.nameColumn];
        double east = 0.0;
        double north = 0.0;
        double alt = 0.0;
        // All three coordinates are parsed into locals before `points` is touched, so a row with
        // one bad field leaves an existing point unchanged.
        if (name.isEmpty() || !readCoordinate(fields[mapping.eastColumn], east)
            || !readCoordinate(fields[mapping.northColumn], north) || !readCoordinate(fields[mapping.altColumn], alt))
            return true;
        // The id must match exactly, including case. Points appended by earlier rows are searched
        // too, so when a name repeats within the file, its last row wins.
        auto same = std::find_if(points.begin(), points.end(), [&](const GcpPoint& p) { return p.id == name; });
        if (same != points.end()) {
            same->east = east;
            same->north = north;
            same->alt = alt;
        } else {
            GcpPoint point;
            point.id = name;
            point.east = east;
            point.north = north;
            point.alt = alt;
            points.append(point);
        }
        // Counts rows, not points: two rows named "A" add one point and count 2.
        ++taken;
        return true;
    });
    return opened ? taken : -1;
}

bool GcpSet::writeControlPointFile(const QString& path, int epsg, bool geographic, const QString& crsName,
                                   const ImageKeyMap& keys) const
{
    // Without a name the code stands in for it: epsg 32633 gives "EPSG:32633".
    const QJsonObject system{{"type", geographic ? kGeographicType : kProjectedType},
                             {"epsg_code", epsg},
                             {"wkt", crsName.isEmpty() ? QStringLiteral("EPSG:%1").arg(epsg) : crsName}};
    QJsonArray list;
    for (const GcpPoint& point : points) {
        QJsonArray marks;
        QJsonArray imageKeys;
        for (const GcpObservation& o : point.observations) {
            const QString key = keys.value(scene::imagePathKey(o.imagePath));
            // value() returns an empty string for a photograph the map does not hold.
            if (key.isEmpty())
                continue;
            // Both lists grow together, so entry i of "imgKeys" names the photograph of entry i of
            // "observations".
            marks.append(QJsonObject{{"id", key}, {"uv", QJsonArray{o.u, o.v}}});
            imageKeys.append(key);
        }
        // The engine takes geographic coordinates as longitude, latitude and projected ones
        // as northing first.
        const QJsonArray coordinate = geographic ? QJsonArray{point.east, point.north, point.alt}
                                                 : QJsonArray{point.north, point.east, point.alt};
        // A point whose marks were all left out is still written, with both lists empty, and so is
        // one whose usage is Unused.
        list.append(QJsonObject{{"id", point.id},
                                {"coordinate", coordinate},
                                {"usage", point.usage},
                                {"horizontalAccuracy", point.horAcc},
                                {"verticalAccuracy", point.verAcc},
                                {"observations", marks},
                                {"imgKeys", imageKeys}});
    }
    const QJsonObject root{{"coordinate_system", system}, {"points", list}};
    return writeWhole(path, QJsonDocument(root).toJson(QJsonDocument::Compact));
}
