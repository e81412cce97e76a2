# k_bench(<name> <libraries>...) entries, added as benchmarks appear.
function(k_bench name)
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
k_bench(pixel_convert KImages)
if(TARGET KTemplates)
  k_bench(neighbors KTemplates)
endif()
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
