target_sources(vl_ai PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/MusicAnalytics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/AIScoreProposal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/AIJobRunner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/LocalRuleBasedAIProvider.cpp)
