# EXIF/XMP reader against exiv2 reading the same tags of the same photographs.
pkg_check_modules(EXIV2 IMPORTED_TARGET exiv2)
if(EXIV2_FOUND)
  tessaly_add_benchmark(bench_exif LIBS studio_scene PkgConfig::EXIV2)
  target_compile_definitions(bench_exif PRIVATE
    TESSALY_EXIFTOOL_CONFIG="${PROJECT_SOURCE_DIR}/tools/exiftool/tessaly-xmp.config")
  # exiv2 0.27's headers still hand out std::auto_ptr.
  target_compile_options(bench_exif PRIVATE -Wno-deprecated-declarations)
else()
  message(STATUS "exiv2 not found: bench_exif is not built")
endif()
