vl_add_bench(ai_assistant_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/../AssistantBenchmarks.cpp LIBS vl_ai)
