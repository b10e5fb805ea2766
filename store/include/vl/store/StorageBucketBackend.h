#pragma once
// An object store of byte objects named by relative "/"-separated keys; every failure is a
// false result with a message, never an exception.

#include <cstdint>
#include <string>
#include <vector>

namespace vl::ai
{

/** The store the score and plugin clients keep their objects in. The error argument is written
    only on failure. */
class IStorageBucketBackend
{
public:
    virtual ~IStorageBucketBackend() = default;

    virtual bool putObject (const std::string& key, const std::vector<std::uint8_t>& bytes, std::string& error) = 0;
    /** On failure bytes keeps what it held. */
    virtual bool getObject (const std::string& key, std::vector<std::uint8_t>& bytes, std::string& error) const = 0;
    virtual bool objectExists (const std::string& key) const = 0;
    /** True when an object was removed. */
    virtual bool deleteObject (const std::string& key) = 0;
};

} // namespace vl::ai
