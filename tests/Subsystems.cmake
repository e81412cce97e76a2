# Test folders of the libraries above Core, in layer order.
k_tests(images KImages)
# Drives the JPEG library itself through the stream managers of KImages.
target_include_directories(test_images_jpeg_stream_test PRIVATE /usr/include/gdcm-3.0)
target_link_libraries(test_images_jpeg_stream_test PRIVATE ${K_GDCMJPEG8})
k_tests(templates KTemplates)
k_tests(extractors/iris KIrisExtractor)
# The matcher's end-to-end test extracts its records from synthetic eyes.
k_tests(matchers KMatchers KIrisExtractor KImages)
# The engine tests read a real print through the image codecs.
k_tests(extractors/finger KFingerExtractor KTemplates KImages)
k_tests(extractors/face KFaceExtractor KImages)
k_tests(wrappers KWrappers)
# The demo model's tests run against real SQLite files and settings files in a
# temporary HOME. wxWidgets adds definitions of its own (_FILE_OFFSET_BITS),
# so these tests share a precompiled header made with them.
add_executable(ktest_pch_host_wx ${CMAKE_CURRENT_SOURCE_DIR}/support/empty.cpp)
target_link_libraries(ktest_pch_host_wx PRIVATE ktest_support ktest_main KwxBase)
target_compile_options(ktest_pch_host_wx PRIVATE ${K_TEST_COMPILE_OPTIONS})
target_compile_definitions(ktest_pch_host_wx PRIVATE ${K_TEST_DEFINITIONS})
target_precompile_headers(ktest_pch_host_wx PRIVATE
  <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <limits> <string> <vector> <wx/string.h>)
k_tests(demo/model KDemoModel)
file(GLOB k_demo_model_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/demo/model/*_test.cpp)
foreach(source IN LISTS k_demo_model_tests)
  get_filename_component(name ${source} NAME_WE)
  set_target_properties(test_demo_model_${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ktest_pch_host_wx)
endforeach()
include(${CMAKE_CURRENT_SOURCE_DIR}/demo/ui/GuiTests.cmake)
