# Test folders of the libraries above Core, in layer order.
k_tests(images KImages)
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
