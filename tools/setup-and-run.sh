#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Tessaly in Release and runs the main job.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/tools/install-deps.sh"
bash "$here/tools/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=Release
bin="$here/build/bin"
"$bin/vorn-engine" version
"$bin/vorn-engine" system-info
# The sample flight through the whole chain (pack, at, opt_at, r3d), then where the products are.
photos="$here/build/sample-flight"
project="$here/build/sample-project"
"$bin/tessaly-sample-flight" "$photos"
if [ -x "$bin/run_chain" ]; then
  "$bin/run_chain" "$photos" "$project"
else
  work="$project/internal"
  mkdir -p "$work"
  images=$(ls "$photos"/*.JPG | sed 's/.*/"&"/' | paste -sd, -)
  cat > "$work/task.json" <<SPEC
{"api_version":1,"function":"pack","working_dir":"$work","project_name":"sample","images":[$images],
 "resolution_level":2,"reconstruct_mode":0,"shutter_mode":0,"num_features":20000,"epsg":4326,
 "products":{"osgb":false,"obj":true,"las":true,"geotiff":true,"b3dm":true,"pnts":true,"tile_2D":true,"xyz":false},
 "ext":{"match_mode":0,"at_mode":0,"ortho_cm_per_pixel":0,"water_flatten":false,"smart_hole_fill":false,"sheet_output":false},
 "gdal_folder":"$bin/data","task":"all"}
SPEC
  "$bin/vorn-engine" pack "$work/task.json"
  for stage in reconstruction01 reconstruction02 reconstruction03; do
    "$bin/vorn-engine" run "$work/$stage.json" < /dev/null
  done
  echo "products in $work:"
  (cd "$work" && find kvat01.bin kvat02.bin gcpreport.json output -maxdepth 3 \( -name '*.bin' -o -name '*.json' -o -name '*.tif' -o -name '*.las' -o -name '*.obj' \) | sort)
fi
