# Binary triangulation result into the display scene, against a plain read of the same file.
tessaly_add_benchmark(bench_at_result_binary LIBS studio_scene)
