# Each source folder is one library target: every .cpp in it (but the ones named as a
# program's entry) belongs to it, so adding a file needs no edit here.
function(tessaly_folder_sources out_var)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  set(${out_var} ${_srcs} PARENT_SCOPE)
endfunction()

# One test program per *_test.cpp file in the calling folder, registered with CTest.
# Each program gets the shared test main (a Qt application object, isolated settings and
# standard paths) unless the file defines its own main (name it *_main_test.cpp, or
# *_main_display_test.cpp for one that runs on a display).
function(tessaly_add_folder_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  foreach(_t IN LISTS _tests)
    get_filename_component(_name ${_t} NAME_WE)
    set(_target "${_prefix}_${_name}")
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} tessaly_test_support GTest::gtest GTest::gmock)
    if(NOT _name MATCHES "_main(_display)?_test$")
      target_link_libraries(${_target} PRIVATE tessaly_test_main)
    endif()
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_dependencies(${_target} vorn-engine corva)
    if(TARGET proj_db)
      add_dependencies(${_target} proj_db)
    endif()
    # A program named *_display_test runs on a real X display (Xvfb with Mesa when there is none),
    # for OpenGL views and windows; every other one runs offscreen.
    set(_platform offscreen)
    if(_name MATCHES "_display_test$")
      set(_platform xcb)
      set_target_properties(${_target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/xvfb-exec.sh)
    endif()
    gtest_discover_tests(${_target}
      DISCOVERY_TIMEOUT 60
      # One variable only: the discovery script splits a list value into separate properties.
      # The test programs know the bin, source and build folders from compiled-in defaults.
      PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=${_platform}")
  endforeach()
endfunction()

# A studio folder's library: static when the folder has sources, an interface target until then.
function(tessaly_studio_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  tessaly_folder_sources(_srcs EXCLUDE ${ARG_EXCLUDE})
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  if(_srcs)
    tessaly_folder_sources(_all EXCLUDE ${ARG_EXCLUDE})
    add_library(${name} STATIC ${_all})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/studio)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/studio)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()
