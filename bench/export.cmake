# The export job's copying (100,000 small files; one 1 GB file) beside `cp -r` of the same tree.
tessaly_add_benchmark(bench_export_job LIBS studio_workflow)
