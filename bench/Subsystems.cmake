# k_bench(<name> <libraries>...) entries, added as benchmarks appear.
function(k_bench name)
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
k_bench(pixel_convert KImages)
if(TARGET KIrisExtractor)
  # The synthetic eyes of the tests, compiled in (the test support library
  # brings GoogleTest with it).
  k_bench(extract KIrisExtractor KImages KTemplates)
  target_sources(bench_extract PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/synthetic_eye.cpp)
  target_include_directories(bench_extract PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
if(TARGET KMatchers)
  k_bench(identify KMatchers KTemplates)
endif()
# WSQ coding of a print of the committed reference data, through the codec's
# internal interface.
k_bench(wsq KImages)
get_property(k_images_internal TARGET KImages PROPERTY K_INTERNAL_INCLUDE_DIRS)
target_include_directories(bench_wsq PRIVATE ${k_images_internal})
target_compile_definitions(bench_wsq PRIVATE K_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
