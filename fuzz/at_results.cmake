# Readers of triangulation results and of the image metadata in stage task files.
tessaly_add_fuzzer(fuzz_at_result_xml LIBS studio_scene)
tessaly_add_fuzzer(fuzz_at_result_binary LIBS studio_scene)
tessaly_add_fuzzer(fuzz_image_meta LIBS studio_scene)
