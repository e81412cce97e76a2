# k_bench(<name> <libraries>...) entries, added as benchmarks appear.
function(k_bench name)
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
k_bench(pixel_convert KImages_internals)
if(TARGET KIrisExtractor)
  # The synthetic eyes of the tests, compiled in (the test support library
  # brings GoogleTest with it).
  k_bench(extract KIrisExtractor KImages KTemplates)
  target_sources(bench_extract PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/synthetic_eye.cpp)
  target_include_directories(bench_extract PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
if(TARGET KMatchers)
  k_bench(identify KMatchers_internals KTemplates_internals)
  target_include_directories(bench_identify PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  # Synthetic finger records of the matcher tests.
  k_bench(fmatch KMatchers KTemplates KCore)
  target_include_directories(bench_fmatch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
if(TARGET KFingerExtractor)
  # The neighbour search on synthetic, extracted and crowded records, and the
  # record operations on the crowded palm record.
  k_bench(neighbors KFingerExtractor_internals)
  target_include_directories(bench_neighbors PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(bench_neighbors PRIVATE K_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared")
  # The engine's internal passes on a print of the shared test data.
  k_bench(finger_passes KFingerExtractor_internals)
  target_compile_definitions(bench_finger_passes PRIVATE K_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared")
  # Extraction and matching of the ten-print card's prints.
  k_bench(finger_extract KFingerExtractor KImages KTemplates KMatchers)
  target_compile_definitions(bench_finger_extract PRIVATE K_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared")
endif()
if(TARGET KFaceExtractor)
  # The detector's internal interface, the face tests' photograph and, when
  # Debian's OpenCV is installed, its cascade detector as the comparison.
  k_bench(face_detect KFaceExtractor_internals)
  target_compile_definitions(bench_face_detect PRIVATE K_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  find_path(K_OPENCV_INCLUDE opencv2/objdetect.hpp PATH_SUFFIXES opencv4)
  find_library(K_OPENCV_OBJDETECT opencv_objdetect)
  find_library(K_OPENCV_CORE opencv_core)
  if(K_OPENCV_INCLUDE AND K_OPENCV_OBJDETECT AND K_OPENCV_CORE)
    target_include_directories(bench_face_detect SYSTEM PRIVATE ${K_OPENCV_INCLUDE})
    target_link_libraries(bench_face_detect PRIVATE ${K_OPENCV_OBJDETECT} ${K_OPENCV_CORE})
    target_compile_definitions(bench_face_detect PRIVATE K_FACE_BENCH_OPENCV)
  endif()
  # Grid responses (separable against direct) and the eye search of one face.
  k_bench(face_features KFaceExtractor_internals)
  target_compile_definitions(bench_face_features PRIVATE K_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # Eye placement against marked pupils, on a folder named on its command
  # line (a measuring tool, not a benchmark: it runs only when asked).
  # It reads the marks and images through the face training tools' helpers
  # (compiled in, since the tools may be left out of the build).
  add_executable(face_eye_error_tool ${CMAKE_CURRENT_SOURCE_DIR}/face_eye_error_tool.cpp
                 ${CMAKE_SOURCE_DIR}/tools/face-training/common/FaceTrainingEyes.cpp
                 ${CMAKE_SOURCE_DIR}/tools/face-training/common/FaceTrainingImage.cpp)
  target_include_directories(face_eye_error_tool PRIVATE ${CMAKE_SOURCE_DIR}/tools/face-training/common)
  target_link_libraries(face_eye_error_tool PRIVATE KFaceExtractor KImages KCore)
  # Rank-1 identification of one expression folder against another through
  # the public extraction and the face template matcher (a measuring tool).
  if(TARGET KMatchers)
    add_executable(face_london_rank_tool ${CMAKE_CURRENT_SOURCE_DIR}/face_london_rank_tool.cpp)
    target_link_libraries(face_london_rank_tool PRIVATE KFaceExtractor KMatchers KTemplates KImages KCore)
  endif()
endif()
# WSQ coding of a print of the committed reference data, through the codec's
# internal interface.
k_bench(wsq KImages_internals)
target_compile_definitions(bench_wsq PRIVATE K_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
if(TARGET KMatchers)
  # The multi-modal matcher on the demo's iris path, beside the iris record
  # matcher, over the synthetic iris codes of the tests.
  k_bench(mmatch KMatchers KTemplates)
  target_include_directories(bench_mmatch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
if(TARGET KFaceExtractor)
  # Feature extraction through the internal interface on the face tests'
  # photograph; with --london <folder> it measures matcher score
  # distributions on a local copy of the London face set instead.
  k_bench(face_extraction KFaceExtractor_internals)
  target_compile_definitions(bench_face_extraction PRIVATE K_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # Images are loaded by the face training tools' loader (compiled in).
  target_sources(bench_face_extraction PRIVATE ${CMAKE_SOURCE_DIR}/tools/face-training/common/FaceTrainingImage.cpp)
  target_include_directories(bench_face_extraction PRIVATE ${CMAKE_SOURCE_DIR}/tools/face-training/common)
endif()
if(TARGET KDemoModel)
  # The demo's database loading and identification loop on a database file of
  # synthetic stored iris records, against SQLite's C interface and the iris
  # matcher's own rate.
  find_package(SQLite3 REQUIRED)
  k_bench(demo_model KDemoModel_internals SQLite::SQLite3)
  target_sources(bench_demo_model PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/demo_model_plain_sqlite.cpp)
  target_include_directories(bench_demo_model PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
if(TARGET KDemoUi)
  # The iris view's redraw in a real window (a display is needed: ctest runs
  # its smoke test under Xvfb).
  k_bench(demo_view KDemoUi_internals)
  target_include_directories(bench_demo_view PRIVATE ${CMAKE_SOURCE_DIR}/tests/demo/ui/support)
endif()
# The work that scripts/iris-instructions.sh counts under callgrind: iris
# extraction, identification and RGB24 to gray conversion, repeated on demand.
if(TARGET KIrisExtractor AND TARGET KMatchers)
  add_executable(iris_counts_driver ${CMAKE_CURRENT_SOURCE_DIR}/iris_counts_driver.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/synthetic_eye.cpp)
  target_link_libraries(iris_counts_driver PRIVATE KIrisExtractor KMatchers KImages KTemplates)
  target_include_directories(iris_counts_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(K_BUILD_TESTS)
    add_test(NAME iris_counts_driver_once COMMAND iris_counts_driver identify 10)
    set_tests_properties(iris_counts_driver_once PROPERTIES LABELS bench)
  endif()
endif()
# The comparisons that scripts/finger-instructions.sh counts under callgrind
# (fingers, palms, the older method, extracted prints), and the scores and
# matching details of a large set of comparisons, to compare between builds.
if(TARGET KFingerExtractor AND TARGET KMatchers)
  add_executable(fmatch_counts_driver ${CMAKE_CURRENT_SOURCE_DIR}/fmatch_counts_driver.cpp)
  target_link_libraries(fmatch_counts_driver PRIVATE KFingerExtractor KMatchers KImages KTemplates KCore)
  target_include_directories(fmatch_counts_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(K_BUILD_TESTS)
    add_test(NAME fmatch_counts_driver_once COMMAND fmatch_counts_driver finger 10)
    set_tests_properties(fmatch_counts_driver_once PROPERTIES LABELS bench)
  endif()
endif()
# JPEG decoding and encoding through our reader and writer next to
# libjpeg-turbo called directly, on an enlarged NIST face and the eye of the
# shared test data.
k_bench(jpeg KImages KCore JPEG::JPEG)
target_compile_definitions(bench_jpeg PRIVATE K_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared")
# TIFF decoding through our reader next to libtiff called directly (the
# bench alone links libtiff, as the reference), on files libtiff writes from
# the NIST face of the shared test data.
find_package(TIFF REQUIRED)
k_bench(tiff KImages KCore TIFF::TIFF)
target_compile_definitions(bench_tiff PRIVATE K_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data/shared")
# One file loaded the way a user's load does, for the cost of each hand-made
# file of the readers' limits (scripts/limit-files-cost.sh; not a benchmark
# of its own, so it has no smoke run here: the limits test loads the same files).
add_executable(limit_file_load ${CMAKE_CURRENT_SOURCE_DIR}/limit_file_load.cpp)
target_link_libraries(limit_file_load PRIVATE KImages KCore)
target_include_directories(limit_file_load PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
