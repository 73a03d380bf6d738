# The fuzz targets, shared by two builds:
#   fuzz/CMakeLists.txt (option Q4V_FUZZ, clang): fuzz_<name>, linked with
#     libFuzzer, for `make fuzz` and the brief runs of `make test`;
#   tests/regression/CMakeLists.txt (every preset): replay_<name>, the same
#     target with a main of its own that runs files and folders once, which
#     ctest runs on the seed corpus and on the regression fixtures.
# Each target is fuzz/<name>.cpp, defining LLVMFuzzerTestOneInput.
set(Q4V_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# name, then the libraries it needs besides the counting reporter.
set(Q4V_FUZZ_TARGETS zbm_load zbmake2 zbm_roundtrip output_naming zbmconv_args zbm_pixels png_reader
    zbm_to_bmp zbm_to_png zbm_row_reader wic_picture)
# q4v_reference_model (tests/support): the bit-at-a-time model of the stream.
set(Q4V_FUZZ_LIBS_zbm_load q4v_image q4v_surface_memory q4v_reference_model)
set(Q4V_FUZZ_LIBS_zbmake2 q4v_image q4v_surface_memory)
set(Q4V_FUZZ_LIBS_zbm_roundtrip q4v_image q4v_reference_model)
set(Q4V_FUZZ_LIBS_output_naming q4v_export)
set(Q4V_FUZZ_LIBS_zbmconv_args q4v_base)
set(Q4V_FUZZ_LIBS_zbm_pixels q4v_image q4v_surface_memory q4v_reference_model)
set(Q4V_FUZZ_LIBS_png_reader q4v_png q4v_surface_memory)
set(Q4V_FUZZ_LIBS_zbm_to_bmp q4v_export q4v_surface_memory)
set(Q4V_FUZZ_LIBS_zbm_to_png q4v_png q4v_surface_memory)
set(Q4V_FUZZ_LIBS_zbm_row_reader q4v_image q4v_surface_memory)
set(Q4V_FUZZ_LIBS_wic_picture q4v_image q4v_surface_memory)
# Sources of the program itself that a target needs.
set(Q4V_FUZZ_SOURCES_zbmconv_args ${Q4V_FUZZ_DIR}/../src/cli/cli_options.cpp)
# The WIC codec's picture and its read (portable; the DLL is Win32 only).
set(Q4V_FUZZ_SOURCES_wic_picture ${Q4V_FUZZ_DIR}/../src/wic/wic_picture.cpp ${Q4V_FUZZ_DIR}/../src/wic/wic_picture_read.cpp)

if(NOT TARGET q4v_fuzz_services)
  add_library(q4v_fuzz_services OBJECT ${Q4V_FUZZ_DIR}/fuzz_reporter.cpp)
  target_link_libraries(q4v_fuzz_services PUBLIC q4v_image)
  target_include_directories(q4v_fuzz_services PUBLIC ${Q4V_FUZZ_DIR})

  # Writes the seed corpus, one folder per target, made with the project's
  # own encoder from BMP images built in code.
  add_executable(fuzz_make_seeds ${Q4V_FUZZ_DIR}/make_seeds.cpp)
  target_link_libraries(fuzz_make_seeds PRIVATE q4v_png q4v_surface_memory q4v_fuzz_services q4v_test_support)
  set_target_properties(fuzz_make_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()

# q4v_fuzz_executable(<target> <name> LIBFUZZER|REPLAY)
function(q4v_fuzz_executable target name kind)
  if(kind STREQUAL "LIBFUZZER")
    add_executable(${target} ${Q4V_FUZZ_DIR}/${name}.cpp ${Q4V_FUZZ_SOURCES_${name}})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_compile_definitions(${target} PRIVATE Q4V_LIBFUZZER)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${Q4V_FUZZ_DIR}/${name}.cpp ${Q4V_FUZZ_SOURCES_${name}} ${Q4V_FUZZ_DIR}/replay_main.cpp)
  endif()
  target_link_libraries(${target} PRIVATE ${Q4V_FUZZ_LIBS_${name}} q4v_fuzz_services)
endfunction()
