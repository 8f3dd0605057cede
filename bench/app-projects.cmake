tessaly_add_benchmark(bench_recent_projects LIBS studio_app Qt6::Widgets)
