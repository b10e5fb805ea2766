vl_add_test(ui_action_guard_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../ActionGuardTests.cpp
    LIBS vl_ui_juce)
