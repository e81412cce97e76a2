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
# temporary HOME.
k_tests(demo/model KDemoModel)
include(${CMAKE_CURRENT_SOURCE_DIR}/demo/ui/GuiTests.cmake)
