# qbp_include_scope(<target> <PUBLIC|PRIVATE|INTERFACE> <path>...)
# The layers' include scopes: <target> (and, unless PRIVATE, what links it)
# finds the headers of each <path>, a folder or a file relative to the
# source root, and no others. Each target has a folder in the build tree
# holding links to its paths at their places (include-scopes/platform_core/
# platform/core -> <source>/platform/core), so includes stay written
# "platform/core/x.h" and a target sees only the areas it links.
function(qbp_include_scope target scope)
  set(_root ${PROJECT_BINARY_DIR}/include-scopes/${target})
  foreach(_rel IN LISTS ARGN)
    set(_link ${_root}/${_rel})
    if(NOT IS_SYMLINK ${_link})
      get_filename_component(_parent ${_link} DIRECTORY)
      file(MAKE_DIRECTORY ${_parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_rel} ${_link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${_root})
endfunction()

# qbp_area_library(<target> <dir> [DEPS ...])
# A static library made of every .cpp/.h in <dir> (not recursive), so that
# each area of a layer builds on its own; what links it sees <dir>'s headers
# (its include scope), and the layers' order is enforced by what each
# target links.
function(qbp_area_library target dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${dir})
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.qrc")
  if(NOT _src)
    add_library(${target} INTERFACE)
    qbp_include_scope(${target} INTERFACE ${_rel})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${_src})
  qbp_include_scope(${target} PUBLIC ${_rel})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# qbp_test(<name> <dir> LABEL <label> [TIMEOUT <s>] [WHOLE] [DEPS ...])
# One GoogleTest executable made of every .cpp in <dir>, whose tests ctest
# finds and runs one process each ("<name>.<Suite>.<Test>"). WHOLE keeps the
# executable as one ctest entry: for a program whose tests share what is
# costly to make (a server started once for all of them).
function(qbp_test name dir)
  cmake_parse_arguments(ARG "WHOLE" "LABEL;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qbp_test_support GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # The test's environment (offscreen platform, source and build folders)
  # is set by its main (tests/support/main.cpp).
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  else()
    # Listed when ctest runs, not at build time: listing runs the program.
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
