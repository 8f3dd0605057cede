#!/usr/bin/env bash
# Regenerates the 3D Tiles fixtures of the scene tests. The b3dm is packed by 3d-tiles-tools
# from a glTF quad, the pnts is written to the published layout and re-aligned by the same
# tools, and the legacy tileset ("url", lower-case "add") is upgraded by them. The outputs are
# committed, so the tests need no npm. Needs python3 and npm; the tools are installed into
# $TILES_TOOLS_DIR (default: a folder under /tmp), never into the repository.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tools_dir="${TILES_TOOLS_DIR:-/tmp/tessaly-3d-tiles-tools}"
if [ ! -x "$tools_dir/node_modules/.bin/3d-tiles-tools" ]; then
  mkdir -p "$tools_dir"
  (cd "$tools_dir" && npm init -y >/dev/null && npm install --no-audit --no-fund 3d-tiles-tools@0.5.4 >/dev/null)
fi
tt="$tools_dir/node_modules/.bin/3d-tiles-tools"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 "$here/make_gltf_inputs.py" "$work"
"$tt" glbToB3dm -i "$work/quad.glb" -o "$here/quad.b3dm" -f
"$tt" updateAlignment -i "$work/points_raw.pnts" -o "$here/points.pnts" -f
# The tools must read the point tile back, or the layout is wrong.
"$tt" convertPntsToGlb -i "$here/points.pnts" -o "$work/points_check.glb" -f

# A legacy tileset as older writers left it, and the tools' upgrade of it.
rm -rf "$here/legacy" "$here/upgraded"
mkdir -p "$here/legacy/sub"
cp "$here/quad.b3dm" "$here/legacy/quad.b3dm"
cp "$here/points.pnts" "$here/legacy/points.pnts"
cat > "$here/legacy/tileset.json" <<'JSON'
{
  "asset": {"version": "0.0"},
  "geometricError": 100,
  "root": {
    "boundingVolume": {"box": [5, 5, 0, 10, 0, 0, 0, 10, 0, 0, 0, 1]},
    "geometricError": 50,
    "content": {"url": "sub/../quad.b3dm"},
    "children": [
      {
        "boundingVolume": {"box": [10, 20, 30, 0, 5, 0, -4, 0, 0, 0, 0, 2]},
        "geometricError": 10,
        "refine": "add",
        "content": {"url": "points.pnts"},
        "children": [{"geometricError": 0, "content": {"url": "sub/Nested.JSON"}}]
      },
      {"boundingVolume": {"region": [0, 0, 1, 1, 0, 10]}, "geometricError": 5}
    ]
  }
}
JSON
cat > "$here/legacy/sub/Nested.JSON" <<'JSON'
{
  "asset": {"version": "0.0"},
  "geometricError": 10,
  "root": {
    "boundingVolume": {"box": [5, 5, 0, 5, 0, 0, 0, 5, 0, 0, 0, 1]},
    "geometricError": 0,
    "content": {"url": "../quad.b3dm"}
  }
}
JSON
"$tt" upgrade -i "$here/legacy/tileset.json" -o "$here/upgraded" -f
