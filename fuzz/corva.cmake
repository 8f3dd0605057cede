# Readers of outside files inside the processing stand-in.
tessaly_add_fuzzer(fuzz_corva_at_result LIBS corva_impl)
tessaly_add_fuzzer(fuzz_photo_metadata LIBS corva_impl)
