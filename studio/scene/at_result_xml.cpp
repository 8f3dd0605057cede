/*
 * Reads the XML triangulation result by streaming through its start tags. readFrom dispatches on
 * the element name, and each helper consumes its own element, so nested names do not reach the
 * main loop. The callbacks given to walkElement return true for a child they have dealt with and
 * false for a name they do not know. Photos and camera values are tied to the photogroup opened
 * last, which makes the order of elements in the file significant.
 */
#include "scene/at_result_xml.h"
#include "common/whole_file.h"

#include "scene/xml_walk.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>

namespace scene {

namespace {

AtPhoto readPhoto(QXmlStreamReader& xml, int photogroupIndex)
{
    AtPhoto photo;
    photo.photogroupIndex = photogroupIndex;
    walkElement(xml, [&](QStringView name) {
        if (name == u"Id") {
            // Text that is not a number gives id 0, while a missing element leaves the default of
            // -1.
            photo.id = elementText(xml).toInt(nullptr, 10);
        } else if (name == u"ImagePath") {
            photo.imagePath = elementText(xml);
        } else if (name == u"Rotation") {
            walkElement(xml, [&](QStringView m) {
                const int at = rotationElementIndex(m);
                if (at < 0)
                    return false;
                // Matrix elements that are absent keep their value from the identity matrix.
                photo.rotation[at] = elementText(xml).toDouble();
                return true;
            });
            // A pose is usable exactly when it came with a rotation.
            photo.valid = true;
        } else if (name == u"Center") {
            // Has no influence on valid: a photo with a rotation but no centre counts as usable
            // and sits at (0, 0, 0).
            readXyzChildren(xml, QLatin1String("Center"), photo.centre);
        } else {
            return false;
        }
        return true;
    });
    return photo;
}

AtObservation readMeasurement(QXmlStreamReader& xml)
{
    // The id starts at -1 so that readTiePoint can recognise a measurement without a PhotoId and
    // drop it.
    AtObservation observation{-1, 0, 0};
    walkElement(xml, [&](QStringView name) {
        if (name == u"PhotoId")
            observation.photoId = elementText(xml).toInt(nullptr, 10);
        else if (name == u"x")
            observation.x = elementText(xml).toFloat();
        else if (name == u"y")
            observation.y = elementText(xml).toFloat();
        else
            return false;
        return true;
    });
    return observation;
}

AtTiePoint readTiePoint(QXmlStreamReader& xml, bool withObservations)
{
    AtTiePoint point;
    walkElement(xml, [&](QStringView name) {
        if (name == u"Position") {
            double p[3] = {0, 0, 0};
            readXyzChildren(xml, QLatin1String("Position"), p);
            std::copy(p, p + 3, point.xyz);
        } else if (name == u"Measurement") {
            // Skipping the whole element saves converting its numbers and keeps its "x" and "y"
            // children out of this walk.
            if (!withObservations) {
                xml.skipCurrentElement();
                return true;
            }
            const AtObservation observation = readMeasurement(xml);
            if (observation.photoId >= 0)
                point.observations.append(observation);
        } else if (name == u"Color") {
            // AtTiePoint has no colour, so the element is passed over as a whole.
            xml.skipCurrentElement();
        } else {
            return false;
        }
        return true;
    });
    return point;
}

// The camera elements that describe the current photogroup; other names are left alone.
void readPhotogroupElement(QXmlStreamReader& xml, QStringView name, AtPhotogroup& group)
{
    if (name == u"ImageDimensions") {
        walkElement(xml, [&](QStringView n) {
            if (n == u"Width")
                group.width = elementText(xml).toInt(nullptr, 10);
            else if (n == u"Height")
                group.height = elementText(xml).toInt(nullptr, 10);
            else
                return false;
            return true;
        });
    } else if (name == u"FocalLengthPixels") {
        group.focalPx = elementText(xml).toDouble();
    } else if (name == u"PrincipalPoint") {
        // The element goes through the shared three-coordinate reader; a z value, if present, is
        // dropped.
        double p[3] = {0, 0, 0};
        readXyzChildren(xml, QLatin1String("PrincipalPoint"), p);
        group.cx = p[0];
        group.cy = p[1];
    } else if (name == u"Distortion") {
        walkElement(xml, [&](QStringView n) {
            // Picks the target field by name; the null pointer marks a name that is not a
            // coefficient.
            double* slot = n == u"K1" ? &group.k1 : n == u"K2" ? &group.k2 : n == u"K3" ? &group.k3
                : n == u"P1" ? &group.p1 : n == u"P2" ? &group.p2 : nullptr;
            if (!slot)
                return false;
            *slot = elementText(xml).toDouble();
            return true;
        });
    }
}

} // namespace

void readXyzChildren(QXmlStreamReader& xml, QLatin1String element, double out[3])
{
    Q_UNUSED(element); // the walk ends at this element's own end tag
    walkElement(xml, [&](QStringView name) {
        // Maps the names to slots 0, 1 and 2; -1 leaves any other element unclaimed.
        const int k = name == u"x" ? 0 : name == u"y" ? 1 : name == u"z" ? 2 : -1;
        if (k < 0)
            return false;
        out[k] = elementText(xml).toDouble();
        return true;
    });
}

namespace {

AtResult readFrom(QXmlStreamReader& xml, bool withObservations)
{
    AtResult result;
    // An index rather than a pointer, because appending another group may move the list's
    // elements.
    qsizetype current = -1; // the photogroup appended last
    // The stream reader also reports its end after a parse error, so the loop stops at the damage
    // and keeps what came before.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A view into the reader's current token: it has to be compared before a branch reads on.
        const QStringView name = xml.name();
        if (name == u"SRS") {
            if (readSrsOrigin(xml, result.origin))
                result.hasOrigin = true;
        } else if (name == u"Photogroup") {
            result.photogroups.append(AtPhotogroup{});
            current = result.photogroups.size() - 1;
        } else if (name == u"Photo") {
            // A photo that comes before any photogroup gets index 0; projectToPhoto checks that
            // index against the list.
            result.photos.append(readPhoto(xml, current < 0 ? 0 : int(current)));
        } else if (name == u"TiePoint") {
            // The element is walked even when the point is not kept, which moves the reader past
            // its children.
            AtTiePoint point = readTiePoint(xml, withObservations);
            if (withObservations)
                result.tiePoints.append(std::move(point));
        } else if (current >= 0) {
            // Applies to the latest group even after its end tag; camera values ahead of the first
            // group are ignored.
            readPhotogroupElement(xml, name, result.photogroups[current]);
        }
    }
    // Runs once the photo list is final, so that name lookups can use the hash.
    result.indexPhotos();
    return result;
}

} // namespace

AtResult readAtResultXml(const QString& path, bool withObservations)
{
    QFile file(path);
    if (!openRegularFile(file, kProductFileMaxBytes))
        return {};
    QXmlStreamReader xml(&file);
    return readFrom(xml, withObservations);
}

AtResult readAtResultXmlFromBytes(const QByteArray& bytes, bool withObservations)
{
    QXmlStreamReader xml(bytes);
    return readFrom(xml, withObservations);
}

} // namespace scene
