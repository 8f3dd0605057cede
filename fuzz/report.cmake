# The quality report's readers of the task, stage, quality and history files.
tessaly_add_fuzzer(fuzz_report_inputs LIBS studio_report)
