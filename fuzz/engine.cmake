# Readers of the engine shell.
tessaly_add_fuzzer(fuzz_pack_summaries LIBS engine_shell)
tessaly_add_fuzzer(fuzz_task_spec LIBS engine_shell)
