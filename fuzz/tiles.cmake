tessaly_add_fuzzer(fuzz_tileset LIBS studio_scene)
tessaly_add_fuzzer(fuzz_b3dm LIBS studio_scene)
tessaly_add_fuzzer(fuzz_pnts LIBS studio_scene)
