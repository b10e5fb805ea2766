# The dialogs and plugin editor windows. Window tests drive a real X display with xdotool; the
# audio settings run on the JACK server; the editor windows load the test instruments.
set(vl_dialog_test_dir ${CMAKE_CURRENT_LIST_DIR}/../dialogs)
set(vl_dialog_screenshots "${CMAKE_CURRENT_BINARY_DIR}/screenshots")

vl_add_test(ui_dialog_tests
    SOURCES
        ${vl_dialog_test_dir}/DialogTestEnvironment.cpp
        ${vl_dialog_test_dir}/NewScoreWizardTests.cpp
        ${vl_dialog_test_dir}/CloudSyncDialogTests.cpp
        ${vl_dialog_test_dir}/PluginStoreDialogTests.cpp
        ${vl_dialog_test_dir}/Vst3EditorWindowTests.cpp
    LIBS vl_ui_juce vl_io vl_test_x11
    LABELS x11)
add_dependencies(ui_dialog_tests vl_test_synth_VST3 vl_plain_synth_VST3)
target_compile_definitions(ui_dialog_tests PRIVATE
    VL_SCREENSHOT_DIR="${vl_dialog_screenshots}"
    VL_TEST_SYNTH_FOLDER="$<TARGET_FILE_DIR:vl_test_synth_VST3>/../../.."
    VL_PLAIN_SYNTH_FOLDER="$<TARGET_FILE_DIR:vl_plain_synth_VST3>/../../..")

vl_add_test(ui_audio_settings_tests
    SOURCES
        ${vl_dialog_test_dir}/DialogTestEnvironment.cpp
        ${vl_dialog_test_dir}/AudioSettingsDialogTests.cpp
    LIBS vl_ui_juce vl_test_x11
    LABELS x11 jack)
target_compile_definitions(ui_audio_settings_tests PRIVATE VL_SCREENSHOT_DIR="${vl_dialog_screenshots}")
