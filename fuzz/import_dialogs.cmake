# Readers of the import and camera steps: POS text files and the camera table of a packed stage.
tessaly_add_fuzzer(fuzz_pos_alignment LIBS studio_workflow)
tessaly_add_fuzzer(fuzz_camera_groups LIBS studio_workflow)
