# MIDI input: the chord collector, the recorder and the quantiser over event sequences, and the
# path through the engine's input ring.
vl_add_test(audio_midi_input_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../MidiInputTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../MidiInputEngineTests.cpp
    LIBS vl_audio)
