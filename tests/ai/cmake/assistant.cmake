vl_add_test(ai_assistant_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../MusicAnalyticsTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../LocalRuleBasedAIProviderTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../AIScoreProposalTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../AIJobRunnerTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../AssistantAcceptanceTests.cpp
    LIBS vl_ai)
