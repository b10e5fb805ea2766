#pragma once
// The score as a JSON document (score.json of the native archive) and back.

#include "vl/core/Score.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vl::core
{

/** Layout overrides nested deeper than this are refused on reading: copies, dumps and comparisons
    of a JSON value recurse once per level. */
inline constexpr std::size_t maxLayoutOverrideDepth = 256;

nlohmann::json scoreToJson (const Score& score);
/** Throws std::invalid_argument for values the schema refuses, the JSON library's errors for
    missing keys and wrong types. */
Score scoreFromJson (const nlohmann::json& document);

/** The value itself when JSON can hold it: NaN and infinity would be written as null, which no
    reader takes for a number, so both writers refuse them with std::invalid_argument. */
double finiteScoreNumber (double value);

nlohmann::json rationalToJson (const Rational& value);
Rational rationalFromJson (const nlohmann::json& object);
nlohmann::json pitchToJson (const Pitch& pitch);
Pitch pitchFromJson (const nlohmann::json& object);
nlohmann::json elementToJson (const NotationElement& element);
NotationElement elementFromJson (const nlohmann::json& object);

// Each sets the data member of the element object being written.
void chordToJson (nlohmann::json& element, const Chord& chord);
void restToJson (nlohmann::json& element, const Rest& rest);
void clefToJson (nlohmann::json& element, const Clef& clef);
void keySignatureToJson (nlohmann::json& element, const KeySignature& key);
void timeSignatureToJson (nlohmann::json& element, const TimeSignature& time);
void barlineToJson (nlohmann::json& element, const Barline& barline);
void dynamicToJson (nlohmann::json& element, const Dynamic& dynamic);
void hairpinToJson (nlohmann::json& element, const Hairpin& hairpin);
void tempoMarkingToJson (nlohmann::json& element, const TempoMarking& tempo);
void chordSymbolToJson (nlohmann::json& element, const ChordSymbol& symbol);

// Exact, case-sensitive names; anything else throws std::invalid_argument.
ArticulationType parseArticulationType (const std::string& name);
BarlineType parseBarlineType (const std::string& name);
ClefType parseClefType (const std::string& name);
DynamicLevel parseDynamicLevel (const std::string& name);

std::string clefTypeString (ClefType type);

/** Throws std::invalid_argument when value nests deeper than maxLayoutOverrideDepth. */
void checkLayoutOverrideDepth (const nlohmann::json& value);

} // namespace vl::core
