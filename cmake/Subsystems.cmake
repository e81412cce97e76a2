# Libraries above Core, in layer order; each names only the layers below it.
# A library whose folder has no sources yet is skipped.
k_library(KImages DIRS images images/codecs DEPS KCore PRIVATE_DEPS m)
k_library(KTemplates DIRS templates DEPS KCore)
k_library(KIrisExtractor DIRS extractors/iris DEPS KCore KImages KTemplates PRIVATE_DEPS m)
k_library(KMatchers DIRS matchers DEPS KCore KTemplates PRIVATE_DEPS m)
