# The engine client's output splitter on text without line ends, beside the stream's old reading
# (a line search from the start of the buffer on every read).
tessaly_add_benchmark(bench_engine_output LIBS studio_core)
