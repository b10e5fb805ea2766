/*
 * Picks the writer or reader that matches the requested format and passes its result or exception
 * straight on.
 */
#include "vl/ai/CsrText.h"

#include "vl/ai/AbcText.h"
#include "vl/ai/CsrJson.h"
#include "vl/io/MusicXmlReader.h"
#include "vl/io/MusicXmlWriter.h"

namespace vl::ai
{

std::string serializeCsr (const vl::core::Score& score, CsrFormat format, const CsrMeasureRange& range)
{
    switch (format)
    {
        case CsrFormat::Abc: return writeAbc (score, range);
        case CsrFormat::MusicXml: return vl::core::writeMusicXml (score); // always the whole score
        // Leaves the switch for the JSON call below, which also serves as the default for a value
        // outside the listed formats.
        case CsrFormat::CompactJson: break;
    }
    return writeCsrJson (score, range);
}

vl::core::Score parseCsr (std::string_view text, CsrFormat format)
{
    switch (format)
    {
        case CsrFormat::Abc: return parseAbc (text);
        case CsrFormat::MusicXml: return vl::core::readMusicXml (text);
        case CsrFormat::CompactJson: break;
    }
    return parseCsrJson (text);
}

} // namespace vl::ai
