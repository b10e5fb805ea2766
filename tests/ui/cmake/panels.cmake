# The docked panels: each on its own on real documents, off screen, then all four in a window.
set(VL_PANEL_TEST_DIR "${CMAKE_CURRENT_LIST_DIR}/../panels")
vl_add_test(ui_panel_tests
    SOURCES
      ${VL_PANEL_TEST_DIR}/TransportBarTests.cpp
      ${VL_PANEL_TEST_DIR}/NotationPaletteTests.cpp
      ${VL_PANEL_TEST_DIR}/MixerPanelTests.cpp
      ${VL_PANEL_TEST_DIR}/InspectorPanelTests.cpp
    LIBS vl_ui_juce)
vl_add_test(ui_panel_window_tests
    SOURCES ${VL_PANEL_TEST_DIR}/PanelWindowTests.cpp
    LIBS vl_ui_juce vl_test_x11
    LABELS x11)
