# The control-point editor on a large project: ranking candidates for one point, and reading
# the photographs' positions with and without their cache, beside the bare EXIF scan.
tessaly_add_benchmark(bench_gcp_editor LIBS studio_gcp)
