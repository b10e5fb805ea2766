#pragma once
// main() for benchmark programs that paint or build components: JUCE lives exactly as long as the
// benchmarks run, so its shutdown happens before the C++ runtime tears down JUCE's own statics.

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#define VL_JUCE_BENCHMARK_MAIN()                                                                                     \
    int main (int argc, char** argv)                                                                                  \
    {                                                                                                                 \
        juce::ScopedJuceInitialiser_GUI juceForTheBenchmarks;                                                         \
        benchmark::Initialize (&argc, argv);                                                                          \
        if (benchmark::ReportUnrecognizedArguments (argc, argv))                                                      \
            return 1;                                                                                                 \
        benchmark::RunSpecifiedBenchmarks();                                                                          \
        benchmark::Shutdown();                                                                                        \
        return 0;                                                                                                     \
    }
