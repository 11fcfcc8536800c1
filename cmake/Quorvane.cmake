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

# qv_embed_resources(<target> <table> <file>...)
# Compiles files into <target> as a table of named blobs (the name is the file name
# without its extension), generated at build time. The table is registered by calling
# qv::Register<table>() at initialisation.
set(QV_QUORVANE_CMAKE ${CMAKE_CURRENT_LIST_FILE})
function(qv_embed_resources target table)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${table}.cpp)
  string(JOIN "|" files ${ARGN})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DQV_EMBED_OUTPUT=${out} -DQV_EMBED_TABLE=${table} -DQV_EMBED_FILES=${files}
            -P ${QV_QUORVANE_CMAKE}
    DEPENDS ${ARGN} ${QV_QUORVANE_CMAKE}
    COMMENT "Embedding resources into ${table}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Script mode of qv_embed_resources: writes the generated table.
if(CMAKE_SCRIPT_MODE_FILE AND QV_EMBED_OUTPUT)
  string(REPLACE "|" ";" files "${QV_EMBED_FILES}")
  set(code "// Generated from resource files at build time; do not edit.\n#include \"core/FileStreams.h\"\n\nnamespace {\n")
  set(entries "")
  set(index 0)
  foreach(f ${files})
    get_filename_component(name ${f} NAME_WE)
    file(SIZE ${f} size)
    file(READ ${f} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
           "\\1\n  " bytes "${bytes}")
    if(size EQUAL 0)
      set(bytes "0")
    endif()
    string(APPEND code "const unsigned char kBlob${index}[] = {\n  ${bytes}};\n")
    string(APPEND entries "    {\"${name}\", kBlob${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND code "const qv::TResourceBlob kTable[] = {\n${entries}};\n}  // namespace\n\n")
  string(APPEND code "namespace qv {\nvoid Register${QV_EMBED_TABLE}() { RegisterResourceTable(kTable, ${index}); }\n}  // namespace qv\n")
  file(WRITE ${QV_EMBED_OUTPUT}.tmp "${code}")
  file(COPY_FILE ${QV_EMBED_OUTPUT}.tmp ${QV_EMBED_OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${QV_EMBED_OUTPUT}.tmp)
endif()
