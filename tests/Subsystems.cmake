# Test folders of the libraries above Core, in layer order.
k_tests(images KImages)
k_tests(templates KTemplates)
k_tests(extractors/iris KIrisExtractor)
# The matcher's end-to-end test extracts its records from synthetic eyes.
k_tests(matchers KMatchers KIrisExtractor KImages)
# The engine tests read a real print through the image codecs.
k_tests(extractors/finger KFingerExtractor KTemplates KImages)
k_tests(extractors/face KFaceExtractor KImages)
