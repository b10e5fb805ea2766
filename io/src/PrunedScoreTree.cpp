#include "PrunedScoreTree.h"

#include "JsonSpacing.h"

#include "vl/io/ScoreJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <istream>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::core::streamed
{
using json = nlohmann::json;

namespace
{
constexpr std::size_t chunkBytes = 256 * 1024;
// White space is squeezed only past this, so that where a parse error is reported stays as the
// library reports it for any text a person or program would write.
constexpr std::size_t squeezeSpaceFrom = 64 * 1024;

// The exact reader's tree keeps only what the schema names: values of unknown keys are dropped
// while parsing, and a container where a single value belongs is kept empty (only its type can
// matter there). What the tree reader does with the rest is unchanged.
struct Shape;
struct Member
{
    std::string_view key;
    const Shape* shape;
};
struct Shape
{
    enum class Kind : std::uint8_t { any, leaf, record, sequence, anyObject };
    Kind kind;
    std::span<const Member> members {};
    // Must be set for a sequence, because open() reads the kind through it when a child container
    // starts.
    const Shape* item = nullptr;
};

// The tables are built from the bottom up, as each takes the address of shapes above it. They last
// as long as the program, so the raw pointers and spans stay valid. A key that scoreFromJson
// starts to read must be added here too, or its value is gone before the reader sees it.
const Shape anyShape { Shape::Kind::any };
const Shape leafShape { Shape::Kind::leaf };
const Shape leafSequence { Shape::Kind::sequence, {}, &leafShape };

const Member rationalMembers[] = { { "den", &leafShape }, { "num", &leafShape } };
const Shape rationalShape { Shape::Kind::record, rationalMembers };
const Member pitchMembers[] = { { "alter", &leafShape }, { "octave", &leafShape }, { "step", &leafShape } };
const Shape pitchShape { Shape::Kind::record, pitchMembers };
const Member tupletMembers[] = { { "actualNotes", &leafShape }, { "normalNotes", &leafShape } };
const Shape tupletShape { Shape::Kind::record, tupletMembers };
const Member noteMembers[] = { { "id", &leafShape }, { "pitch", &pitchShape }, { "tiedStart", &leafShape },
                               { "tiedStop", &leafShape }, { "velocity", &leafShape } };
const Shape noteShape { Shape::Kind::record, noteMembers };
const Shape noteSequence { Shape::Kind::sequence, {}, &noteShape };
const Member lyricMembers[] = { { "syllabicContinue", &leafShape }, { "text", &leafShape }, { "verse", &leafShape } };
const Shape lyricShape { Shape::Kind::record, lyricMembers };
const Shape lyricSequence { Shape::Kind::sequence, {}, &lyricShape };
// Every alternative's keys: the element's type may come after its data.
const Member dataMembers[] = {
    { "articulations", &leafSequence }, { "barlineType", &leafShape }, { "beatUnit", &rationalShape },
    { "bpm", &leafShape }, { "clefType", &leafShape }, { "denominator", &leafShape }, { "dots", &leafShape },
    { "duration", &rationalShape }, { "fifths", &leafShape }, { "hairpinType", &leafShape },
    { "isWholeMeasure", &leafShape }, { "level", &leafShape }, { "lyrics", &lyricSequence }, { "mode", &leafShape },
    { "notes", &noteSequence }, { "numerator", &leafShape }, { "octaveChange", &leafShape }, { "root", &pitchShape },
    { "slurStart", &leafShape }, { "slurStop", &leafShape }, { "spanDuration", &rationalShape },
    { "text", &leafShape }, { "tuplet", &tupletShape },
};
const Shape dataShape { Shape::Kind::record, dataMembers };
const Member elementMembers[] = { { "data", &dataShape }, { "id", &leafShape }, { "onset", &rationalShape }, { "type", &leafShape } };
const Shape elementShape { Shape::Kind::record, elementMembers };
const Shape elementSequence { Shape::Kind::sequence, {}, &elementShape };
const Member voiceMembers[] = { { "elements", &elementSequence }, { "voiceIndex", &leafShape } };
const Shape voiceShape { Shape::Kind::record, voiceMembers };
const Shape voiceSequence { Shape::Kind::sequence, {}, &voiceShape };
const Member timeMembers[] = { { "denominator", &leafShape }, { "numerator", &leafShape } };
const Shape timeShape { Shape::Kind::record, timeMembers };
const Member keyMembers[] = { { "fifths", &leafShape }, { "mode", &leafShape } };
const Shape keyShape { Shape::Kind::record, keyMembers };
const Member measureMembers[] = { { "endBarline", &leafShape }, { "keySignature", &keyShape }, { "measureNumber", &leafShape },
                                  { "timeSignature", &timeShape }, { "voices", &voiceSequence } };
const Shape measureShape { Shape::Kind::record, measureMembers };
const Shape measureSequence { Shape::Kind::sequence, {}, &measureShape };
const Member clefMembers[] = { { "clefType", &leafShape }, { "octaveChange", &leafShape } };
const Shape clefShape { Shape::Kind::record, clefMembers };
const Member staffMembers[] = { { "initialClef", &clefShape }, { "measures", &measureSequence }, { "staffIndex", &leafShape } };
const Shape staffShape { Shape::Kind::record, staffMembers };
const Shape staffSequence { Shape::Kind::sequence, {}, &staffShape };
const Member instrumentMembers[] = { { "abbreviation", &leafShape }, { "highestMidiNote", &leafShape },
                                     { "lowestMidiNote", &leafShape }, { "midiChannel", &leafShape },
                                     { "midiProgram", &leafShape }, { "name", &leafShape },
                                     { "soundId", &leafShape }, { "transposeSemitones", &leafShape } };
const Shape instrumentShape { Shape::Kind::record, instrumentMembers };
const Member partMembers[] = { { "instrument", &instrumentShape }, { "partId", &leafShape }, { "staves", &staffSequence } };
const Shape partShape { Shape::Kind::record, partMembers };
const Shape partSequence { Shape::Kind::sequence, {}, &partShape };
const Member tempoMembers[] = { { "beatUnit", &rationalShape }, { "bpm", &leafShape }, { "globalOnset", &rationalShape } };
const Shape tempoShape { Shape::Kind::record, tempoMembers };
const Shape tempoSequence { Shape::Kind::sequence, {}, &tempoShape };
const Member metadataMembers[] = { { "composer", &leafShape }, { "copyright", &leafShape }, { "lyricist", &leafShape },
                                   { "subtitle", &leafShape }, { "tempoMap", &tempoSequence }, { "title", &leafShape } };
const Shape metadataShape { Shape::Kind::record, metadataMembers };
const Member documentMembers[] = { { "layoutOverrides", &anyShape }, { "metadata", &metadataShape },
                                   { "parts", &partSequence }, { "schemaVersion", &leafShape } };
const Shape documentShape { Shape::Kind::record, documentMembers };
const Member manifestMembers[] = { { "format", &leafShape } };
const Shape manifestShape { Shape::Kind::record, manifestMembers };
// An object kept whole; any other value only for its syntax.
const Shape overridesShape { Shape::Kind::anyObject };

/** SAX events into the pruned tree; parse errors are thrown as the library's own parser throws them. */
class PrunedTreeBuilder
{
public:
    explicit PrunedTreeBuilder (const Shape& rootShape) noexcept : documentShape (rootShape) {}

    json root;

    bool null() { return place (json (nullptr)); }
    bool boolean (bool value) { return place (json (value)); }
    bool number_integer (json::number_integer_t value) { return place (json (value)); }
    bool number_unsigned (json::number_unsigned_t value) { return place (json (value)); }
    bool number_float (json::number_float_t value, const std::string&) { return place (json (value)); }
    bool string (std::string& value) { return skipping > 0 || place (json (std::move (value))); }
    bool binary (json::binary_t&) { return true; }

    bool start_object (std::size_t) { return open (true); }
    bool start_array (std::size_t) { return open (false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Decides the fate of the value that follows and leaves the decision in pendingKey, nextShape
    // and dropNext for slot() to pick up. An object standing where a sequence is expected keeps
    // all its keys, each value pruned by the item shape.
    bool key (std::string& name)
    {
        if (skipping > 0)
            return true;
        // Outside a skipped container a key can only arrive inside an object that open() has
        // pushed, so the stack is not empty.
        const auto& frame = frames.back();
        pendingKey = name;
        dropNext = false;
        if (frame.shape->kind == Shape::Kind::any)
            nextShape = &anyShape;
        else if (frame.shape->kind == Shape::Kind::sequence)
            nextShape = frame.shape->item;
        else
        {
            const auto members = frame.shape->members;
            const auto found = std::find_if (members.begin(), members.end(), [&] (const Member& m) { return m.key == name; });
            dropNext = found == members.end();
            nextShape = dropNext ? nullptr : found->shape;
        }
        return true;
    }

    // A template, so that the exception is thrown with its own type and not sliced to a base
    // class. As this throws and every other handler returns true, the callers need not look at the
    // result of sax_parse.
    template <class Exception>
    bool parse_error (std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct Frame
    {
        json* value;
        const Shape* shape;
        std::size_t anyDepth = 0; // within a value kept whole: 1 for its outermost container
    };

    /** Where the next value goes and what shape it has; nothing when it is to be dropped. */
    std::pair<json*, const Shape*> slot (json&& value)
    {
        if (frames.empty())
        {
            // No open frame means the top-level value, which is stored whatever its type.
            root = std::move (value);
            return { &root, &documentShape };
        }
        auto& parent = frames.back();
        if (parent.value->is_array())
        {
            parent.value->push_back (std::move (value));
            const auto* shape = parent.shape->kind == Shape::Kind::any ? &anyShape : parent.shape->item;
            return { &parent.value->back(), shape };
        }
        if (dropNext)
        {
            dropNext = false;
            return { nullptr, nullptr };
        }
        // A repeated key replaces the earlier value entirely, so the last one wins:
        // {"num":1,"num":2} keeps 2.
        auto& member = (*parent.value)[pendingKey];
        member = std::move (value);
        return { &member, nextShape };
    }

    bool place (json&& value)
    {
        if (skipping == 0)
            slot (std::move (value));
        return true;
    }

    /** Nothing is made for a container inside one that is skipped: there may be millions. */
    bool open (bool isObject)
    {
        if (skipping > 0)
        {
            ++skipping;
            return true;
        }
        const auto anyDepth = frames.empty() || frames.back().anyDepth == 0 ? 1 : frames.back().anyDepth + 1;
        const auto [value, shape] = slot (isObject ? json::object() : json::array());
        if (value == nullptr)
            skipping = 1; // an unknown key's value: not kept at all
        else if ((shape->kind == Shape::Kind::any || (shape->kind == Shape::Kind::anyObject && isObject))
                 && anyDepth > maxLayoutOverrideDepth)
            skipping = 1; // kept empty: a container this deep is refused all the same, and the rest could be huge
        else if (shape->kind == Shape::Kind::any)
            frames.push_back ({ value, shape, anyDepth });
        else if (shape->kind == Shape::Kind::anyObject && isObject)
            frames.push_back ({ value, &anyShape, anyDepth });
        else if (shape->kind == Shape::Kind::sequence || (shape->kind == Shape::Kind::record && isObject))
            frames.push_back ({ value, shape });
        else
            skipping = 1; // kept, but empty
        return true;
    }

    // Skipped containers never got a frame, so their ends must only lower the count; popping here
    // would close an enclosing container too early.
    bool close()
    {
        if (skipping > 0)
            --skipping;
        else
            frames.pop_back();
        return true;
    }

    // The shape given to the constructor, held by reference. Inside the class this name hides the
    // document table above, so for the manifest it refers to manifestShape.
    const Shape& documentShape;
    std::vector<Frame> frames;
    std::string pendingKey;
    const Shape* nextShape = nullptr;
    bool dropNext = false;
    // Number of open containers whose contents are being ignored; 0 means that values are stored.
    std::size_t skipping = 0;
};

/** A source as a stream buffer, so that the library's parser reads it without a copy of the whole
    text. Long runs of white space between tokens are squeezed on the way, and text that runs on
    without a string or number far longer than any score's would is refused: the library's lexer
    keeps all of it. */
class SourceStreamBuffer final : public std::streambuf
{
public:
    explicit SourceStreamBuffer (JsonTextSource& textSource) : source (textSource), buffer (chunkBytes) {}

    /** Reads what is left, so that a source that fails late fails here too. */
    void drain()
    {
        // Overwrites the buffer that the stream's read pointers refer to, so the stream must not
        // be read afterwards.
        while (source.read (buffer.data(), buffer.size()) > 0)
        {
        }
    }

protected:
    int_type underflow() override
    {
        std::size_t kept = 0;
        while (kept == 0)
        {
            const auto n = source.read (buffer.data(), buffer.size());
            if (n == 0)
                return traits_type::eof();
            for (std::size_t i = 0; i < n; ++i)
                if (spacing.keep (buffer[i], squeezeSpaceFrom))
                    buffer[kept++] = buffer[i];
            if (spacing.bytesWithoutContent() > maxJsonBytesWithoutContent)
                throw SparseJsonText();
        }
        setg (buffer.data(), buffer.data(), buffer.data() + kept);
        return traits_type::to_int_type (buffer[0]);
    }

private:
    JsonTextSource& source;
    std::vector<char> buffer;
    JsonSpacing spacing;
};

} // namespace

namespace
{
/** Parses the source into a tree of the given shape; whatever fails, the text is read to its end
    first, as when it was extracted whole, so that a failure of the source wins. */
template <typename Use>
auto withPrunedTree (JsonTextSource& source, const Shape& shape, Use&& use)
{
    // Declared outside the try block so that the handler can still drain it.
    SourceStreamBuffer streamBuffer (source);
    std::istream stream (&streamBuffer);
    try
    {
        PrunedTreeBuilder builder (shape);
        json::sax_parse (stream, &builder);
        auto tree = std::move (builder.root);
        // Inside the try block, so an exception from the callback also goes through the drain. The
        // auto return type gives a value, never a reference into the local tree.
        return use (tree);
    }
    catch (...)
    {
        // Kept so that the fault can be rethrown unchanged after draining. If drain() itself
        // throws, that exception leaves instead, which is how the source's failure wins.
        const auto fault = std::current_exception();
        streamBuffer.drain();
        std::rethrow_exception (fault);
    }
}
} // namespace

Score readScoreThroughPrunedTree (JsonTextSource& source)
{
    return withPrunedTree (source, documentShape, [] (const json& document) { return scoreFromJson (document); });
}

json readManifestTree (JsonTextSource& source)
{
    // A manifest that is not an object keeps its type but loses its contents, so [1] comes back as
    // [].
    return withPrunedTree (source, manifestShape, [] (json& manifest) { return std::move (manifest); });
}

std::optional<json> readLayoutOverridesTree (JsonTextSource& source)
{
    return withPrunedTree (source, overridesShape, [] (json& value) -> std::optional<json> {
        if (! value.is_object())
            return std::nullopt;
        return std::move (value);
    });
}

} // namespace vl::core::streamed
