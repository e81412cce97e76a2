# Test folders of the libraries above Core, in layer order; a folder is used
# once its library exists.
if(TARGET KImages)
  k_tests(images KImages)
  # Drives the JPEG library itself through the stream managers of KImages.
  if(TARGET test_images_jpeg_stream_test)
    target_include_directories(test_images_jpeg_stream_test PRIVATE /usr/include/gdcm-3.0)
    target_link_libraries(test_images_jpeg_stream_test PRIVATE ${K_GDCMJPEG8})
  endif()
endif()
if(TARGET KTemplates)
  k_tests(templates KTemplates)
endif()
if(TARGET KIrisExtractor)
  k_tests(extractors/iris KIrisExtractor)
endif()
if(TARGET KMatchers)
  # The matcher's end-to-end test extracts its records from synthetic eyes.
  if(TARGET KIrisExtractor)
    k_tests(matchers KMatchers KIrisExtractor KImages)
  else()
    k_tests(matchers KMatchers)
  endif()
endif()
