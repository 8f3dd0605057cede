# The quality report of a 50-million-tie-point binary result, against loading the same file.
tessaly_add_benchmark(bench_at_quality_report LIBS studio_report)
