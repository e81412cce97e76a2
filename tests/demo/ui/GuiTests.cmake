# The demo's GUI tests. Every tests/demo/ui/*_test.cpp becomes one program
# with the GUI test main (the toolkit started around the run); ctest runs it
# under a private Xvfb server that with_xvfb.sh starts and stops, so the
# tests need no display of their own and run in parallel with others. Under
# the sanitizers, LeakSanitizer skips only fontconfig's caches and blocks of
# GLib's own allocator (lsan_gui.supp). No session bus: GTK's attempts to reach one
# would only cost seconds.
find_package(X11 REQUIRED COMPONENTS Xtst)
set(K_GUI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(kgui_test_support STATIC ${K_GUI_TEST_DIR}/support/gui_test_main.cpp
                                     ${K_GUI_TEST_DIR}/support/x_windows.cpp
                                     ${K_GUI_TEST_DIR}/support/demo_process.cpp)
target_include_directories(kgui_test_support PUBLIC ${K_GUI_TEST_DIR}/support)
target_link_libraries(kgui_test_support PUBLIC KDemoUi_internals ktest_support X11::X11 X11::Xtst)
target_compile_options(kgui_test_support PRIVATE ${K_TEST_COMPILE_OPTIONS})
target_compile_definitions(kgui_test_support PRIVATE K_GUI_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/demo_ui"
  K_DEMO_EXECUTABLE="$<TARGET_FILE:IrisDemo>")

file(GLOB k_gui_tests CONFIGURE_DEPENDS ${K_GUI_TEST_DIR}/*_test.cpp)
foreach(source IN LISTS k_gui_tests)
  get_filename_component(name ${source} NAME_WE)
  set(target test_demo_ui_${name})
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE kgui_test_support)
  target_compile_definitions(${target} PRIVATE ${K_TEST_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${K_TEST_COMPILE_OPTIONS})
  add_dependencies(${target} IrisDemo)
  add_test(NAME demo_ui_${name} COMMAND ${K_GUI_TEST_DIR}/with_xvfb.sh $<TARGET_FILE:${target}>)
  set_tests_properties(demo_ui_${name} PROPERTIES LABELS demo_ui TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${K_GUI_TEST_DIR}/lsan_gui.supp:print_suppressions=0;NO_AT_BRIDGE=1;GDK_BACKEND=x11;GIO_USE_VFS=local;DBUS_SESSION_BUS_ADDRESS=disabled:")
endforeach()

# The wrapper itself: it must stop a server that ignores SIGTERM, or a passed
# test hangs until ctest's timeout.
add_test(NAME demo_ui_with_xvfb_stops_server COMMAND ${K_GUI_TEST_DIR}/with_xvfb_stops_server_test.sh)
set_tests_properties(demo_ui_with_xvfb_stops_server PROPERTIES LABELS demo_ui TIMEOUT 60)
