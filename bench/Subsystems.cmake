# k_bench(<name> <libraries>...) entries, added as benchmarks appear.
function(k_bench name)
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
k_bench(pixel_convert KImages)
