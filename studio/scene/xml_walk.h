#pragma once
// The walking rule shared by the triangulation XML readers. A walk starts on an element's start
// tag and consumes everything up to its matching end tag (or the end of input, or the first
// XML error). Each start tag below it is offered to the handler: a handler that recognises the
// name consumes that element and returns true; otherwise the walk goes on into the element's
// children, so unknown wrapper elements of any depth are transparent.

#include <QString>
#include <QXmlStreamReader>

namespace scene {

template <typename Handler>
void walkElement(QXmlStreamReader& xml, Handler&& onStart)
{
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (!onStart(xml.name()))
                ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 0)
                return;
            --depth;
        }
    }
}

// The text of a text-only element; an element with children is an XML error that ends the read.
inline QString elementText(QXmlStreamReader& xml)
{
    return xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

// A rotation element "M_rc" (row r, column c, each 0 to 2) gives 3·r + c; anything else -1.
inline int rotationElementIndex(QStringView name)
{
    if (name.size() != 4 || !name.startsWith(u"M_"))
        return -1;
    const int r = name[2].digitValue();
    const int c = name[3].digitValue();
    if (r < 0 || r > 2 || c < 0 || c > 2)
        return -1;
    return 3 * r + c;
}

// "ENU:<lat>,<lon>": exactly two parts after the prefix set the origin; anything else leaves it.
inline bool parseEnuOrigin(const QString& definition, double origin[2])
{
    if (!definition.startsWith(QLatin1String("ENU:")))
        return false;
    const QStringList parts = definition.mid(4).split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    origin[0] = parts[0].toDouble();
    origin[1] = parts[1].toDouble();
    return true;
}

// An "SRS" element: every "Definition" of the "ENU:<lat>,<lon>" form sets the origin, the last
// one winning. True when one did.
inline bool readSrsOrigin(QXmlStreamReader& xml, double origin[2])
{
    bool found = false;
    walkElement(xml, [&](QStringView n) {
        if (n != u"Definition")
            return false;
        if (parseEnuOrigin(elementText(xml), origin))
            found = true;
        return true;
    });
    return found;
}

} // namespace scene
