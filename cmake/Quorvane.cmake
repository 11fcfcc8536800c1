# qv_library(<name> [DEPS <lib>...] [PUBLIC_LIBS <lib>...])
# Builds every .cpp under the current folder (recursively) into a static library.
function(qv_library name)
  cmake_parse_arguments(QV "" "" "DEPS;PUBLIC_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${QV_DEPS} ${QV_PUBLIC_LIBS})
endfunction()

# qv_test(<library> [LIBS <lib>...])
# One GoogleTest program per library from tests/<library>/*.cpp, labelled with the library's name.
# QV_TEST_FILTER (a regular expression on file names) narrows the files compiled, for quick local runs.
function(qv_test lib)
  cmake_parse_arguments(QV "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(QV_TEST_FILTER)
    list(FILTER srcs INCLUDE REGEX "${QV_TEST_FILTER}|TestMain")
  endif()
  if(NOT srcs)
    return()
  endif()
  set(target test_${lib})
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${lib} ${QV_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    QV_DIST_DIR="${QV_DIST_DIR}")
  # A folder's own TestMain.cpp runs its library's Init functions; otherwise gtest's main.
  set(has_main FALSE)
  foreach(s ${srcs})
    if(s MATCHES "TestMain\\.cpp$")
      set(has_main TRUE)
    endif()
  endforeach()
  if(NOT has_main)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${lib} ENVIRONMENT "SDL_VIDEODRIVER=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()
