# Win32 test helpers (win32 preset only).
# q4v_win32_test_support: tests/support/win32_box_watch.h, a thread CBT
#                         hook that reads and closes the message boxes the
#                         code under test shows; tests/support/win32_drop.h,
#                         HDROPs for tests that send WM_DROPFILES.
add_library(q4v_win32_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/win32_box_watch.cpp
            ${CMAKE_CURRENT_LIST_DIR}/support/win32_drop.cpp)
target_include_directories(q4v_win32_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q4v_win32_test_support PUBLIC user32 shell32)
