# Test folders of the libraries above Core, in layer order.
# The limits test loads the hand-made files that scripts/make-limit-files.py
# writes into the build folder first (a fixture, so `ctest -R LimitFiles`
# makes them too).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(K_LIMIT_FILES_DIR ${CMAKE_BINARY_DIR}/limit-files)
add_test(NAME images_make_limit_files
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/make-limit-files.py ${K_LIMIT_FILES_DIR})
set_tests_properties(images_make_limit_files PROPERTIES FIXTURES_SETUP limit_files LABELS images)
set(K_TEST_PROPERTIES_limit_files_test FIXTURES_REQUIRED limit_files)
k_tests(images KImages)
# Every refusal message of the readers is quoted in images/LIMITS.md.
add_test(NAME images_limit_messages_documented
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/images/check_limit_messages.py ${CMAKE_SOURCE_DIR})
set_tests_properties(images_limit_messages_documented PROPERTIES LABELS images)
target_compile_definitions(test_images_limit_files_test PRIVATE K_LIMIT_FILES_DIR="${K_LIMIT_FILES_DIR}")
# The JPEG 2000 walk against OpenJPEG's own index of the same codestreams,
# and against what OpenJPEG decodes from them.
target_include_directories(test_images_jpeg2000_index_test PRIVATE ${K_OPENJPEG_INCLUDE})
target_include_directories(test_images_j2k_walk_test PRIVATE ${K_OPENJPEG_INCLUDE})
# Drive the two JPEG libraries themselves through the stream managers of
# KImages (the lossless-capable one by its headers under gdcm-3.0).
target_include_directories(test_images_jpeg_stream_test PRIVATE /usr/include/gdcm-3.0)
target_link_libraries(test_images_jpeg_stream_test PRIVATE ${K_GDCMJPEG8})
k_tests(templates KTemplates)
k_tests(extractors/iris KIrisExtractor)
# The matcher's end-to-end test extracts its records from synthetic eyes.
k_tests(matchers KMatchers KIrisExtractor KImages)
# The engine tests read a real print through the image codecs.
k_tests(extractors/finger KFingerExtractor KTemplates KImages KMatchers)
k_tests(extractors/face KFaceExtractor KImages)
k_tests(wrappers KWrappers)
# The demo model's tests run against real SQLite files and settings files in a
# temporary HOME.
k_tests(demo/model KDemoModel)
# The finger accuracy test over every print of the ten-print card and the
# reference sets, in the release build only (the default run covers one thumb
# pair).
if(TARGET test_extractors_finger_finger_accuracy_test AND NOT K_SANITIZE)
  add_test(NAME extractors_finger_accuracy_statistics COMMAND test_extractors_finger_finger_accuracy_test)
  set_tests_properties(extractors_finger_accuracy_statistics PROPERTIES
    ENVIRONMENT K_FINGER_ACCURACY_FULL=1 LABELS statistics COST 900)
endif()
include(${CMAKE_CURRENT_SOURCE_DIR}/demo/ui/GuiTests.cmake)
# The README's first program, built from the README's text and run.
include(${CMAKE_CURRENT_SOURCE_DIR}/readme/FirstProgram.cmake)
