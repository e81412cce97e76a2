# The README's first program, compiled and run from the README's own text, so
# that the example cannot drift from the libraries. The fenced C block that
# follows the line "<!-- first program: first_iris.c -->" in README.md is
# written to first_iris.c in the build folder (rewritten only when it
# changes), and an edit of README.md configures again. The program links the
# shared libraries, as a user's program does, and runs on synthetic eyes that
# make_readme_eyes writes first (a fixture).
set(K_README ${CMAKE_SOURCE_DIR}/README.md)
set(K_README_MARKER "<!-- first program: first_iris.c -->")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${K_README})
file(READ ${K_README} readme)
string(FIND "${readme}" "${K_README_MARKER}" at)
if(at LESS 0)
  message(FATAL_ERROR "README.md: no line \"${K_README_MARKER}\" before the first program")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "```c\n" at)
if(at LESS 0)
  message(FATAL_ERROR "README.md: no ```c block after \"${K_README_MARKER}\"")
endif()
math(EXPR at "${at} + 5")
string(SUBSTRING "${readme}" ${at} -1 readme)
string(FIND "${readme}" "\n```" end)
if(end LESS 0)
  message(FATAL_ERROR "README.md: the first program's ```c block is not closed")
endif()
math(EXPR end "${end} + 1")
string(SUBSTRING "${readme}" 0 ${end} program)
set(K_FIRST_PROGRAM_DIR ${CMAKE_CURRENT_BINARY_DIR}/readme)
file(WRITE ${K_FIRST_PROGRAM_DIR}/first_iris.c.new "${program}")
file(COPY_FILE ${K_FIRST_PROGRAM_DIR}/first_iris.c.new ${K_FIRST_PROGRAM_DIR}/first_iris.c ONLY_IF_DIFFERENT)

add_executable(readme_first_iris ${K_FIRST_PROGRAM_DIR}/first_iris.c)
set_target_properties(readme_first_iris PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(readme_first_iris PRIVATE -Werror)
target_link_libraries(readme_first_iris PRIVATE KCore KImages KTemplates KIrisExtractor KMatchers)

add_executable(make_readme_eyes ${CMAKE_CURRENT_SOURCE_DIR}/readme/make_readme_eyes.cpp)
target_link_libraries(make_readme_eyes PRIVATE KImages_internals ktest_support)

set(K_README_EYES ${K_FIRST_PROGRAM_DIR}/eyes)
add_test(NAME readme_make_eyes COMMAND make_readme_eyes ${K_README_EYES})
set_tests_properties(readme_make_eyes PROPERTIES FIXTURES_SETUP readme_eyes LABELS readme)
add_test(NAME readme_first_iris
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:readme_first_iris> -DEYES=${K_README_EYES}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/readme/RunFirstProgram.cmake)
set_tests_properties(readme_first_iris PROPERTIES FIXTURES_REQUIRED readme_eyes LABELS readme)
