#pragma once
// Pieces of the quality-report tests: a triangulation block built in memory and written as the
// XML result the studio reads, observations placed at a chosen residual from the projection,
// the other files of a working directory, and the checks a browser would make of a page
// (HTML5 parse with html5lib, every inline SVG as XML). Header-only.

#include "support/test_paths.h"

#include "scene/at_result.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace report_testing {

// A nadir camera: x east, y south, looking down (R = diag(1, -1, -1)).
inline scene::AtPhoto nadirPhoto(int id, const QString& path, double x, double y, double z, int group = 0)
{
    scene::AtPhoto p;
    p.id = id;
    p.imagePath = path;
    p.photogroupIndex = group;
    p.centre[0] = x;
    p.centre[1] = y;
    p.centre[2] = z;
    const double r[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    std::copy(r, r + 9, p.rotation);
    p.valid = true;
    return p;
}

inline scene::AtPhotogroup camera(double focal = 1000, int width = 1000, int height = 800)
{
    scene::AtPhotogroup g;
    g.width = width;
    g.height = height;
    g.focalPx = focal;
    g.cx = width / 2.0;
    g.cy = height / 2.0;
    return g;
}

// An observation of `xyz` in photo `photoIndex`, `dx` pixels beside where it projects.
inline scene::AtObservation observe(const scene::AtResult& r, int photoIndex, const double xyz[3], double dx, double dy = 0)
{
    double u = 0, v = 0;
    r.projectToPhoto(photoIndex, xyz, u, v);
    return scene::AtObservation{r.photos[photoIndex].id, float(u + dx), float(v + dy)};
}

inline QString xmlNumber(double v)
{
    return QString::number(v, 'g', 17);
}

// The block as the XML exchange file ("opatat.xml", "vornatfile.xml"); photos with the valid
// flag cleared are written without a pose, as an unoriented photo is.
inline QByteArray atResultXml(const scene::AtResult& r)
{
    QString s = QStringLiteral("<?xml version='1.0' encoding='utf-8'?><BlocksExchange><Block><Photogroups>");
    for (int g = 0; g < r.photogroups.size(); ++g) {
        const scene::AtPhotogroup& c = r.photogroups[g];
        s += QStringLiteral("<Photogroup><ImageDimensions><Width>%1</Width><Height>%2</Height></ImageDimensions>"
                            "<FocalLengthPixels>%3</FocalLengthPixels><PrincipalPoint><x>%4</x><y>%5</y></PrincipalPoint>"
                            "<Distortion><K1>%6</K1><K2>%7</K2><K3>%8</K3><P1>%9</P1><P2>%10</P2></Distortion>")
                 .arg(QString::number(c.width), QString::number(c.height), xmlNumber(c.focalPx), xmlNumber(c.cx),
                      xmlNumber(c.cy), xmlNumber(c.k1), xmlNumber(c.k2), xmlNumber(c.k3), xmlNumber(c.p1), xmlNumber(c.p2));
        for (const scene::AtPhoto& p : r.photos) {
            if (p.photogroupIndex != g)
                continue;
            s += QStringLiteral("<Photo><Id>%1</Id><ImagePath>%2</ImagePath>").arg(QString::number(p.id), p.imagePath.toHtmlEscaped());
            if (p.valid) {
                s += QStringLiteral("<Pose><Rotation>");
                for (int k = 0; k < 9; ++k)
                    s += QStringLiteral("<M_%1%2>%3</M_%1%2>").arg(QString::number(k / 3), QString::number(k % 3), xmlNumber(p.rotation[k]));
                s += QStringLiteral("</Rotation><Center><x>%1</x><y>%2</y><z>%3</z></Center></Pose>")
                         .arg(xmlNumber(p.centre[0]), xmlNumber(p.centre[1]), xmlNumber(p.centre[2]));
            }
            s += QStringLiteral("</Photo>");
        }
        s += QStringLiteral("</Photogroup>");
    }
    s += QStringLiteral("</Photogroups><TiePoints>");
    for (const scene::AtTiePoint& t : r.tiePoints) {
        s += QStringLiteral("<TiePoint><Position><x>%1</x><y>%2</y><z>%3</z></Position>")
                 .arg(xmlNumber(t.xyz[0]), xmlNumber(t.xyz[1]), xmlNumber(t.xyz[2]));
        for (const scene::AtObservation& o : t.observations)
            s += QStringLiteral("<Measurement><PhotoId>%1</PhotoId><x>%2</x><y>%3</y></Measurement>")
                     .arg(QString::number(o.photoId), xmlNumber(o.x), xmlNumber(o.y));
        s += QStringLiteral("</TiePoint>");
    }
    s += QStringLiteral("</TiePoints></Block></BlocksExchange>");
    return s.toUtf8();
}

inline void writeJson(const QString& path, const QJsonObject& o)
{
    testing_support::writeFile(path, QJsonDocument(o).toJson());
}

inline void writeJson(const QString& path, const QJsonArray& a)
{
    testing_support::writeFile(path, QJsonDocument(a).toJson());
}

// Every parse error html5lib reports for the page, one a line; empty for a clean page. Debian's
// own interpreter, where python3-html5lib lives.
inline QString html5Errors(const QString& pagePath)
{
    const QString script = QStringLiteral(
        "import sys, html5lib\n"
        "p = html5lib.HTMLParser(tree=html5lib.getTreeBuilder('etree'))\n"
        "p.parse(open(sys.argv[1], 'rb').read(), transport_encoding='utf-8')\n"
        "for pos, code, data in p.errors: print(pos, code, data)\n");
    QProcess py;
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, pagePath});
    if (!py.waitForFinished(120000))
        return QStringLiteral("python did not finish");
    const QString out = QString::fromUtf8(py.readAll()).trimmed();
    if (py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0)
        return QStringLiteral("python failed: ") + out;
    return out;
}

// The XML error of an SVG text, empty when it is well-formed with the SVG namespace on its root.
inline QString svgXmlError(const QString& svg)
{
    QXmlStreamReader xml(svg);
    bool root = true;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && root) {
            root = false;
            if (xml.name() != u"svg" || xml.namespaceUri() != u"http://www.w3.org/2000/svg")
                return QStringLiteral("root is not an SVG element");
        }
    }
    return xml.hasError() ? xml.errorString() : QString();
}

inline QStringList inlineSvgs(const QString& page)
{
    QStringList out;
    static const QRegularExpression svg(QStringLiteral("<svg[\\s\\S]*?</svg>"));
    for (auto it = svg.globalMatch(page); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

} // namespace report_testing
