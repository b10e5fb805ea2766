# MIDI input: step-time chord entry, live recording and quantisation.
target_sources(vl_audio PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/MidiChord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/MidiInputTime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/StepEntryCollector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/MidiRecorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/Quantizer.cpp)
