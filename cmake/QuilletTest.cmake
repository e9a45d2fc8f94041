# One place that registers every test: offscreen platform, UTF-8 locale,
# and the program folder on the library path.
function(qlt_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${QLT_PROGRAM_DIR}")
  target_link_libraries(${name} PRIVATE Qt6::Test qlt_flags ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QLT_PROGRAM_DIR=${QLT_PROGRAM_DIR};QLT_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# A component is a plugin library named after its number ("qlt01004"), put in
# the program folder without the usual "lib" prefix so that its ProgID maps
# straight onto the file name.
function(qlt_add_component name)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${C_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE qltwidgets qlt_flags ${C_LIBS})
  qlt_install_private_library(${name})
endfunction()
