#pragma once
// Ends the child processes a test left behind. JUCE's ChildProcess does not wait for a child that outlives
// its time-out; under AddressSanitizer a child forked while another thread held the sanitizer's allocator
// lock never reaches exec, and left alone it spins after the test has ended.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/types.h>
#include <sys/wait.h>

namespace vl::test
{

inline void endChildProcesses()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream children (task.path() / "children");
        for (pid_t pid = 0; children >> pid;)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
}

} // namespace vl::test
