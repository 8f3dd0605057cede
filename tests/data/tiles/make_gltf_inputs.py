#!/usr/bin/env python3
"""Writes the inputs that make_fixtures.sh hands to 3d-tiles-tools: a textured binary glTF quad
and a pnts point tile laid out byte for byte as the 3D Tiles 1.0 point cloud format publishes
it (28-byte header, padded feature table JSON, float32 positions, RGB bytes)."""
import json
import struct
import sys
import zlib


def png_2x2():
    """A 2x2 RGB PNG: red, green / blue, white."""
    rows = [b"\x00" + bytes([255, 0, 0, 0, 255, 0]), b"\x00" + bytes([0, 0, 255, 255, 255, 255])]
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def pad(data, to, fill):
    return data + fill * ((-len(data)) % to)


def quad_glb(path):
    positions = struct.pack("<12f", 0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0)
    uvs = struct.pack("<8f", 0, 0, 1, 0, 1, 1, 0, 1)
    indices = struct.pack("<6H", 0, 1, 2, 0, 2, 3)
    image = png_2x2()
    views, body = [], b""
    for part in (positions, uvs, indices, image):
        body = pad(body, 4, b"\x00")
        views.append({"buffer": 0, "byteOffset": len(body), "byteLength": len(part)})
        body += part
    body = pad(body, 4, b"\x00")
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2, "material": 0}]}],
        "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
        "textures": [{"source": 0}],
        "images": [{"bufferView": 3, "mimeType": "image/png"}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0, 0, 0], "max": [10, 10, 0]},
            {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
            {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"},
        ],
        "bufferViews": views,
        "buffers": [{"byteLength": len(body)}],
    }
    text = pad(json.dumps(doc, separators=(",", ":")).encode(), 4, b" ")
    glb = (struct.pack("<I", len(text)) + b"JSON" + text + struct.pack("<I", len(body)) + b"BIN\x00" + body)
    with open(path, "wb") as f:
        f.write(b"glTF" + struct.pack("<II", 2, 12 + len(glb)) + glb)


def points_pnts(path):
    # Two points near a tile centre, stored relative to it, with colours.
    table = {"POINTS_LENGTH": 2, "RTC_CENTER": [10, 20, 30], "POSITION": {"byteOffset": 0}, "RGB": {"byteOffset": 24}}
    text = pad(json.dumps(table, separators=(",", ":")).encode(), 8, b" ")
    body = pad(struct.pack("<6f", 1, 2, 3, 4, 5, 6) + bytes([255, 0, 0, 0, 0, 255]), 8, b"\x00")
    header = b"pnts" + struct.pack("<6I", 1, 28 + len(text) + len(body), len(text), len(body), 0, 0)
    with open(path, "wb") as f:
        f.write(header + text + body)


if __name__ == "__main__":
    out = sys.argv[1]
    quad_glb(out + "/quad.glb")
    points_pnts(out + "/points_raw.pnts")
