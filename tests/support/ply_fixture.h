#pragma once
// A binary little-endian PLY of one triangle with legs of `size` along x and y, for tests that
// need a mesh file the PLY reader takes.

#include <QByteArray>
#include <QtEndian>

#include <cstring>

inline QByteArray plyTriangle(float size)
{
    QByteArray out = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                     "property float y\nproperty float z\nelement face 1\n"
                     "property list uchar int vertex_indices\nend_header\n";
    const float v[9] = {0, 0, 0, size, 0, 0, 0, size, 0};
    for (float f : v) {
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        char le[4];
        qToLittleEndian(bits, le);
        out.append(le, 4);
    }
    out.append(char(3));
    for (qint32 i : {0, 1, 2}) {
        char le[4];
        qToLittleEndian(i, le);
        out.append(le, 4);
    }
    return out;
}
