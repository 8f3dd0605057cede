# Readers of the import and camera steps: POS text files, the photographs' headers and the camera
# table of a packed stage.
tessaly_add_fuzzer(fuzz_pos_alignment LIBS studio_workflow)
tessaly_add_fuzzer(fuzz_image_header LIBS studio_workflow)
tessaly_add_fuzzer(fuzz_camera_groups LIBS studio_workflow)
