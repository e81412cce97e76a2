# Libraries above Core, in layer order; each names only the layers below it.
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_library(K_GDCMJPEG8 gdcmjpeg8 REQUIRED)
find_library(K_OPENJP2 openjp2 REQUIRED)
find_path(K_OPENJPEG_INCLUDE openjpeg.h PATH_SUFFIXES openjpeg-2.5 REQUIRED)
k_library(KImages DIRS images images/codecs DEPS KCore
          PRIVATE_DEPS m PNG::PNG ZLIB::ZLIB JPEG::JPEG ${K_GDCMJPEG8} ${K_OPENJP2})
# Two JPEG libraries: libjpeg-turbo (the system's libjpeg, <jpeglib.h>) for
# lossy files, and the IJG 6b library with the lossless extension for
# lossless ones, whose exported names all carry a prefix. Its headers
# ("gdcmjpeg/8/jpeglib.h") are seen by the one source file compiled against
# them, never beside the system's (both declare the same structs).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/images/codecs/src/KJpegLibLossless.cpp
                            PROPERTIES INCLUDE_DIRECTORIES /usr/include/gdcm-3.0)
# OpenJPEG 2.5 codes JPEG 2000 codestreams; the JP2 boxes are our own.
target_include_directories(KImages PRIVATE ${K_OPENJPEG_INCLUDE})
k_library(KTemplates DIRS templates DEPS KCore)
k_library(KIrisExtractor DIRS extractors/iris DEPS KCore KImages KTemplates PRIVATE_DEPS m)
k_library(KMatchers DIRS matchers DEPS KCore KTemplates PRIVATE_DEPS m)
# Face detection and extraction; the extraction makes face templates and
# counts agreeing bits with the matchers' bit count.
k_library(KFaceExtractor DIRS extractors/face DEPS KCore KImages KTemplates KMatchers PRIVATE_DEPS m)
# The finger extractor; it calls the finger matcher to rate and generalise its
# records.
k_library(KFingerExtractor DIRS extractors/finger DEPS KCore KImages KTemplates KMatchers)
# The C++ wrapper classes over the libraries' handles, on wxWidgets' base
# library only (no GUI, so their tests run without a display). A static
# library: C++ classes, not a flat C interface.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
add_library(KwxBase INTERFACE)
target_include_directories(KwxBase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(KwxBase INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(KwxBase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(KwxBase INTERFACE ${wxWidgets_LIBRARIES})
k_library(KWrappers STATIC DIRS wrappers
          DEPS KCore KImages KTemplates KIrisExtractor KMatchers KFaceExtractor KFingerExtractor PRIVATE_DEPS KwxBase)
target_link_libraries(KWrappers PUBLIC KwxBase)
# The demo's window-free model: data directory and settings, the template
# database on SQLite through wxSQLite3, the options, and the cores of the
# extraction, identification, source collection and view geometry that the
# demo's windows call. Headless: wxBase and wxSQLite3 only.
find_library(K_WXSQLITE3 wxsqlite3-3.2 REQUIRED)
find_path(K_WXSQLITE3_INCLUDE wx/wxsqlite3.h PATH_SUFFIXES wx-3.2 REQUIRED)
k_library(KDemoModel STATIC DIRS demo/model DEPS KWrappers PRIVATE_DEPS ${K_WXSQLITE3})
target_include_directories(KDemoModel SYSTEM PUBLIC ${K_WXSQLITE3_INCLUDE})
target_include_directories(KDemoModel_internals SYSTEM INTERFACE ${K_WXSQLITE3_INCLUDE})
# The demo's windows (static library KDemoUi, so that in-process GUI tests
# link them) on wxWidgets' GTK libraries with the rich-text control, and the
# demo program build/<flavour>/demo/IrisDemo. Only these need a display.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS richtext core base)
add_library(KwxGui INTERFACE)
target_include_directories(KwxGui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(KwxGui INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(KwxGui INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(KwxGui INTERFACE ${wxWidgets_LIBRARIES})
k_library(KDemoUi STATIC DIRS demo/ui DEPS KWrappers KDemoModel PRIVATE_DEPS KwxGui)
target_link_libraries(KDemoUi PUBLIC KwxGui)
add_executable(IrisDemo demo/app/main.cpp demo/app/CorvaneApp.cpp)
target_link_libraries(IrisDemo PRIVATE KDemoUi)
set_target_properties(IrisDemo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/demo)
