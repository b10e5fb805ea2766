#pragma once
// score.json read piece by piece into a score, without holding its text or a JSON tree of it.

#include "vl/core/Score.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vl::core
{

/** score.json's text handed over in pieces. */
class JsonTextSource
{
public:
    virtual ~JsonTextSource() = default;
    /** Up to capacity bytes, 0 at the end. Throws when the text turns out unreadable; the reader
        passes that on in preference to anything it found in the text. */
    virtual std::size_t read (char* buffer, std::size_t capacity) = 0;
};

/** Opens the text from its start; called a second time when a document needs the exact reader. */
using JsonTextOpener = std::function<std::unique_ptr<JsonTextSource>()>;

/** The score, or the exception, that scoreFromJson (json::parse (text)) gives, in memory that
    follows the score rather than the text. Well-formed documents are read in one pass straight
    into the score; anything else (a fault, an unusual form) is read again by the exact reader
    over a tree that keeps only the keys the schema names. That reader refuses text that runs on
    for over 64 MiB without a string or a number (std::runtime_error), whose every byte the JSON
    library would keep. */
Score scoreFromJsonText (const JsonTextOpener& open);
Score scoreFromJsonText (std::string_view text);

/** The one pass alone: nothing when the document needs the exact reader. Throws only what the
    source throws. */
std::optional<Score> scoreFromJsonTextInOnePass (JsonTextSource& source);

/** A source over text held in memory. */
class JsonTextView final : public JsonTextSource
{
public:
    explicit JsonTextView (std::string_view text) noexcept : rest (text) {}
    std::size_t read (char* buffer, std::size_t capacity) override;

private:
    std::string_view rest;
};

} // namespace vl::core
