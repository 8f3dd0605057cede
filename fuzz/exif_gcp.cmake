# Readers of photographs' EXIF/XMP and of control-point files.
tessaly_add_fuzzer(fuzz_exif_xmp LIBS studio_scene)
tessaly_add_fuzzer(fuzz_gcp_text LIBS studio_scene)
tessaly_add_fuzzer(fuzz_gcp_editor_files LIBS studio_gcp)
