# The main window's GUI thread while it opens a 100-million-point LAS and a 2-million-tie-point
# triangulation, beside the readers alone. Needs a display: run under tools/xvfb-exec.sh.
tessaly_add_benchmark(bench_app_shell_loading LIBS studio_app)
target_include_directories(bench_app_shell_loading PRIVATE ${CMAKE_SOURCE_DIR}/tests)
