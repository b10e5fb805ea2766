// libFuzzer target: any bytes either give a score or a standard exception; nothing else may
// happen. What reads is written again, which must not fail either.
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        const auto score = vl::core::readMusicXml (std::string_view (reinterpret_cast<const char*> (data), size));
        (void) vl::core::writeMusicXml (score);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
