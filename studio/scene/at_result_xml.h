#pragma once
// The engine's XML triangulation result ("opatat.xml", "vornatfile.xml"), read in one
// streaming pass. Never fails: an unreadable file gives the empty AtResult, a damaged one what
// was read before the damage.

#include "scene/at_result.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

class QXmlStreamReader;

namespace scene {

// Tie points (with their observations) are stored only with `withObservations`; without it
// measurements are skipped unread.
AtResult readAtResultXml(const QString& path, bool withObservations);
// The same from the file's bytes in memory.
AtResult readAtResultXmlFromBytes(const QByteArray& bytes, bool withObservations);

// On the start tag of `element`: reads its "x", "y" and "z" children (at any depth) into
// out[0..2] up to the element's end tag; an absent coordinate leaves its slot unchanged.
void readXyzChildren(QXmlStreamReader& xml, QLatin1String element, double out[3]);

} // namespace scene

