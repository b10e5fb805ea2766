#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>

namespace vl::test
{

class TempFolder
{
public:
    TempFolder()
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("vl-test-" + std::to_string (random()) + std::to_string (random()));
        std::filesystem::create_directories (path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path_, ignored);
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/ (const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/** Runs a shell command and returns its exit status (0 is success). */
inline int runCommand (const std::string& command)
{
    const int status = std::system (command.c_str());
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

} // namespace vl::test
