# The map's reader of a local pyramid's "2d_tile.json"; built from its one source file so the
# fuzz build needs none of the widgets.
tessaly_add_fuzzer(fuzz_tile_pyramid_descriptor LIBS studio_core studio_scene)
target_sources(fuzz_tile_pyramid_descriptor PRIVATE ${CMAKE_SOURCE_DIR}/studio/scene/views/map_tiles.cpp)
# The map's decoder of tile answers and pyramid files, from the same source file.
tessaly_add_fuzzer(fuzz_map_tile LIBS studio_core studio_scene)
target_sources(fuzz_map_tile PRIVATE ${CMAKE_SOURCE_DIR}/studio/scene/views/map_tiles.cpp)
