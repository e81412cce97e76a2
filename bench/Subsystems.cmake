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
if(TARGET KFingerExtractor)
  # The engine's internal passes on a print of the shared test data.
  k_bench(finger_passes KFingerExtractor)
  get_property(finger_internal TARGET KFingerExtractor PROPERTY K_INTERNAL_INCLUDE_DIRS)
  target_include_directories(bench_finger_passes PRIVATE ${finger_internal})
  target_compile_definitions(bench_finger_passes PRIVATE K_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared")
endif()
