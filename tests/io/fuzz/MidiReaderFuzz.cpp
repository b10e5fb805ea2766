// libFuzzer target: any bytes either give a score or a standard exception; nothing else may happen.
#include "vl/io/MidiFileReader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        (void) vl::core::parseMidiFile (std::span (data, size));
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
