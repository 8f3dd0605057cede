# The 3D scene view's first frame (upload included) and steady frames at 1280 x 800 for the
# budgets the studio loads, beside reading the same data; and opening a 20000 x 20000
# orthophoto in the image view. Needs a display: run under tools/xvfb-exec.sh.
tessaly_add_benchmark(bench_scene_views LIBS studio_scene_views)
target_include_directories(bench_scene_views PRIVATE ${CMAKE_SOURCE_DIR}/tests)
