# Readers of what the maker's service answers.
tessaly_add_fuzzer(fuzz_service_reply LIBS studio_feedback)
