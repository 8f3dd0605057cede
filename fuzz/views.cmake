# The image view's capped picture reader (libtiff bands for a large TIFF, QImageReader otherwise).
tessaly_add_fuzzer(fuzz_capped_image LIBS studio_scene_views)
