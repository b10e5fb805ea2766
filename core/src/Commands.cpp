#include "vl/core/Commands.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace vl::core
{

//==============================================================================
CompoundCommand::CompoundCommand (std::string name) : commandName (std::move (name)) {}

void CompoundCommand::add (std::unique_ptr<ICommand> command)
{
    if (command == nullptr)
        throw std::invalid_argument ("Cannot add null command to CompoundCommand.");
    children.push_back (std::move (command));
}

void CompoundCommand::execute (Score& score)
{
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        try
        {
            children[i]->execute (score);
        }
        catch (...)
        {
            for (std::size_t j = i; j-- > 0;)
            {
                try
                {
                    children[j]->undo (score);
                }
                catch (...)
                {
                    // Roll back as far as possible; the first failure is the one to report.
                }
            }
            throw;
        }
    }
}

void CompoundCommand::undo (Score& score)
{
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->undo (score);
}

//==============================================================================
namespace
{
Measure emptyMeasure()
{
    Measure m;
    m.voices.push_back (Voice {});
    return m;
}
} // namespace

AddMeasureCommand::AddMeasureCommand (std::optional<std::size_t> index) : insertIndex (index) {}

void AddMeasureCommand::execute (Score& score)
{
    if (score.parts.empty())
        throw std::runtime_error ("Cannot add measure to a score with no parts.");

    const auto n = score.measureCount();
    if (insertIndex.has_value() && *insertIndex > n)
        throw std::out_of_range ("Measure insert index out of range.");
    insertedAt = insertIndex.value_or (n);

    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            if (staff.measures.size() >= insertedAt)
                staff.measures.insert (staff.measures.begin() + static_cast<std::ptrdiff_t> (insertedAt), emptyMeasure());

    score.renumberMeasures();
}

void AddMeasureCommand::undo (Score& score)
{
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            if (staff.measures.size() > insertedAt)
                staff.measures.erase (staff.measures.begin() + static_cast<std::ptrdiff_t> (insertedAt));

    score.renumberMeasures();
}

//==============================================================================
namespace
{
// Keeps the counter above every id in the score without walking it (the counter already lies
// above every other id), so each insertion costs the same on a large score. It never goes
// down, so ids of removed elements that an undo may bring back are not handed out again.
void raiseNextElementId (Score& score, const NotationElement& inserted)
{
    if (score.nextElementId == 0)
        return; // exhausted
    ElementId largest = inserted.id;
    if (const auto* chord = std::get_if<Chord> (&inserted.data))
        for (const auto& note : chord->notes)
            largest = std::max (largest, note.id);
    if (largest >= score.nextElementId)
        score.nextElementId = largest + 1; // 0 after the largest id: exhausted
}
} // namespace

InsertElementCommand::InsertElementCommand (ElementLocation where, NotationElement element)
    : target (where), held (std::move (element))
{
}

void InsertElementCommand::execute (Score& score)
{
    auto& measure = score.measureAt (target.partIndex, target.staffIndex, target.measureIndex);
    if (target.voiceIndex > 3)
        throw std::out_of_range ("Voice index must be in [0, 3].");

    // Ids first: when none is left, the tree must not keep a voice made for this element.
    if (held.id == 0)
        held.id = score.allocateElementId();
    if (auto* chord = std::get_if<Chord> (&held.data))
        for (auto& note : chord->notes)
            if (note.id == 0)
                note.id = score.allocateElementId();

    const bool voiceExisted = measure.findVoice (target.voiceIndex) != nullptr;
    auto& voice = measure.voice (target.voiceIndex);
    voice.addElement (held);
    createdVoice = ! voiceExisted;
    raiseNextElementId (score, held);
}

void InsertElementCommand::undo (Score& score)
{
    auto& measure = score.measureAt (target.partIndex, target.staffIndex, target.measureIndex);
    auto& voice = measure.voice (target.voiceIndex);
    voice.removeElement (held.id);

    // Leave no trace of a voice that only this insertion brought into being.
    if (createdVoice && voice.elements.empty())
        std::erase_if (measure.voices, [this] (const Voice& v) { return v.voiceIndex == target.voiceIndex; });
}

//==============================================================================
RemoveElementCommand::RemoveElementCommand (ElementId elementId) : id (elementId) {}

void RemoveElementCommand::execute (Score& score)
{
    const auto where = score.locateElement (id);
    if (! where.has_value())
        throw std::out_of_range ("ElementId not found in score.");
    location = where;

    auto& measure = score.measureAt (where->partIndex, where->staffIndex, where->measureIndex);
    auto* voice = measure.findVoice (where->voiceIndex);
    const auto* element = voice != nullptr ? voice->findElement (id) : nullptr;
    if (element == nullptr)
        throw std::logic_error ("Located element missing from voice.");

    removed = *element;
    voice->removeElement (id);
}

namespace
{
/** The voice with exactly this index, as execute found it: a file may hold indexes above 3,
    which the editing accessor refuses. Made again (in index order) if it has gone meanwhile. */
Voice& voiceWithIndex (Measure& measure, std::uint8_t index)
{
    if (auto* existing = measure.findVoice (index))
        return *existing;
    const auto after = std::find_if (measure.voices.begin(), measure.voices.end(),
                                     [index] (const Voice& v) { return v.voiceIndex > index; });
    Voice voice;
    voice.voiceIndex = index;
    return *measure.voices.insert (after, std::move (voice));
}
} // namespace

void RemoveElementCommand::undo (Score& score)
{
    if (! location.has_value() || ! removed.has_value())
        return;
    auto& measure = score.measureAt (location->partIndex, location->staffIndex, location->measureIndex);
    voiceWithIndex (measure, location->voiceIndex).addElement (*removed);
}

//==============================================================================
SetMeasureSignatureCommand::SetMeasureSignatureCommand (std::size_t part, std::size_t staff, std::size_t measure,
                                                        std::optional<TimeSignature> time,
                                                        std::optional<KeySignature> key,
                                                        std::optional<BarlineType> barline)
    : partIndex (part), staffIndex (staff), measureIndex (measure), newTimeSignature (time),
      newKeySignature (std::move (key)), newEndBarline (barline)
{
}

void SetMeasureSignatureCommand::execute (Score& score)
{
    auto& measure = score.measureAt (partIndex, staffIndex, measureIndex);
    previousTimeSignature = measure.timeSignature;
    previousKeySignature = measure.keySignature;
    previousEndBarline = measure.endBarline;

    if (newTimeSignature.has_value())
        measure.timeSignature = newTimeSignature;
    if (newKeySignature.has_value())
        measure.keySignature = newKeySignature;
    if (newEndBarline.has_value())
        measure.endBarline = *newEndBarline;
}

void SetMeasureSignatureCommand::undo (Score& score)
{
    auto& measure = score.measureAt (partIndex, staffIndex, measureIndex);
    measure.timeSignature = previousTimeSignature;
    measure.keySignature = previousKeySignature;
    measure.endBarline = previousEndBarline;
}

//==============================================================================
namespace
{
// One walk over the score finds the first element of every wanted id, so that a
// select-all transpose stays linear in the size of the score.
template <typename Ids>
std::unordered_map<ElementId, NotationElement*> indexElements (Score& score, const Ids& wanted)
{
    std::unordered_set<ElementId> pending;
    for (const auto& entry : wanted)
    {
        if constexpr (std::is_same_v<std::decay_t<decltype (entry)>, ElementId>)
            pending.insert (entry);
        else
            pending.insert (entry.first);
    }
    pending.erase (0);

    std::unordered_map<ElementId, NotationElement*> index;
    index.reserve (pending.size());
    forEachElement (score, [&] (const ElementLocation&, NotationElement& e) {
        if (pending.erase (e.id) > 0)
            index.emplace (e.id, &e);
        return ! pending.empty();
    });
    return index;
}

std::vector<Pitch> pitchesOf (const NotationElement& e)
{
    if (const auto* chord = std::get_if<Chord> (&e.data))
    {
        std::vector<Pitch> pitches;
        pitches.reserve (chord->notes.size());
        for (const auto& note : chord->notes)
            pitches.push_back (note.pitch);
        return pitches;
    }
    if (const auto* symbol = std::get_if<ChordSymbol> (&e.data))
        return { symbol->root };
    return {};
}

// Restores at most as many pitches as both sides have.
void setPitches (NotationElement& e, const std::vector<Pitch>& pitches)
{
    if (auto* chord = std::get_if<Chord> (&e.data))
    {
        for (std::size_t i = 0; i < std::min (chord->notes.size(), pitches.size()); ++i)
            chord->notes[i].pitch = pitches[i];
    }
    else if (auto* symbol = std::get_if<ChordSymbol> (&e.data))
    {
        if (! pitches.empty())
            symbol->root = pitches.front();
    }
}
} // namespace

TransposeElementsCommand::TransposeElementsCommand (std::vector<ElementId> elementIds, int steps, bool flats)
    : ids (std::move (elementIds)), semitones (steps), preferFlats (flats)
{
}

void TransposeElementsCommand::execute (Score& score)
{
    saved.clear();
    const auto index = indexElements (score, ids);

    // Work out every new pitch before touching the score, so a failure leaves it unchanged.
    // A repeated id is transposed again from its already transposed pitches.
    std::unordered_map<ElementId, std::vector<Pitch>> current;
    std::vector<std::pair<ElementId, std::vector<Pitch>>> records;
    records.reserve (ids.size());

    for (const auto id : ids)
    {
        const auto found = index.find (id);
        if (found == index.end())
            throw std::out_of_range ("ElementId not found for transposition.");

        const auto& element = *found->second;
        if (! std::holds_alternative<Chord> (element.data) && ! std::holds_alternative<ChordSymbol> (element.data))
            continue;

        auto [slot, inserted] = current.try_emplace (id);
        if (inserted)
            slot->second = pitchesOf (element);

        std::vector<Pitch> next;
        next.reserve (slot->second.size());
        for (const auto& pitch : slot->second)
            next.push_back (pitch.transposed (semitones, preferFlats));

        records.emplace_back (id, std::move (slot->second));
        slot->second = std::move (next);
    }

    for (auto& [id, pitches] : current)
        setPitches (*index.at (id), pitches);
    saved = std::move (records);
}

void TransposeElementsCommand::undo (Score& score)
{
    const auto index = indexElements (score, saved);

    // Newest first, so a repeated id ends at the pitches it had before the first transposition.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        if (const auto found = index.find (it->first); found != index.end())
            setPitches (*found->second, it->second);
}

} // namespace vl::core
