/*
 * Lookup and editing inside a score, which nests parts, staves, measures, voices and elements.
 * Voices keep their elements in onset order and measures create voices on demand, while the score
 * hands out element ids and finds elements by walking the whole tree. The id counter must lie
 * above the ids in use, so recomputeNextElementId has to run after content with its own ids is put
 * in and before allocateElementId is called. Id 0 belongs to no element: it marks an exhausted
 * counter and is never found.
 */
#include "vl/core/Score.h"

#include <algorithm>
#include <stdexcept>

namespace vl::core
{

NotationElement* Voice::findElement (ElementId id)
{
    auto it = std::find_if (elements.begin(), elements.end(), [id] (const auto& e) { return e.id == id; });
    return it == elements.end() ? nullptr : &*it;
}

const NotationElement* Voice::findElement (ElementId id) const
{
    // Casting const away is sound here because the other overload only searches and changes
    // nothing; the result is const again on return.
    return const_cast<Voice*> (this)->findElement (id);
}

// Inserts by onset, behind elements that share its onset, so simultaneous elements keep their
// order of insertion. Elements change places here, so a pointer obtained earlier from findElement
// must not be used afterwards.
void Voice::addElement (NotationElement element)
{
    elements.push_back (std::move (element));
    const auto byOnset = [] (const NotationElement& a, const NotationElement& b) { return a.onset < b.onset; };
    auto last = std::prev (elements.end());
    // The binary search below needs sorted input, and elements may have been put out of order
    // elsewhere. In that case everything is sorted; stability still leaves the new element,
    // appended last, behind its equals.
    if (! std::is_sorted (elements.begin(), last, byOnset))
    {
        std::stable_sort (elements.begin(), elements.end(), byOnset);
        return;
    }
    // Sorted already: the new element goes behind every element with an onset <= its own.
    auto pos = std::upper_bound (elements.begin(), last, *last, byOnset);
    // Moves the new last element to pos and shifts the rest back by one. Adding 1/4 to onsets 0,
    // 1/4, 1/2 puts pos at 1/2, and the result is 0, 1/4, new 1/4, 1/2.
    std::rotate (pos, last, elements.end());
}

bool Voice::removeElement (ElementId id)
{
    auto it = std::find_if (elements.begin(), elements.end(), [id] (const auto& e) { return e.id == id; });
    if (it == elements.end())
        return false;
    elements.erase (it);
    return true;
}

Voice* Measure::findVoice (std::uint8_t index)
{
    auto it = std::find_if (voices.begin(), voices.end(), [index] (const auto& v) { return v.voiceIndex == index; });
    return it == voices.end() ? nullptr : &*it;
}

const Voice* Measure::findVoice (std::uint8_t index) const
{
    return const_cast<Measure*> (this)->findVoice (index);
}

// Returns the voice with this index, creating it if absent. Creation can move the other voices in
// the list, so references from earlier calls may no longer be valid.
Voice& Measure::voice (std::uint8_t index)
{
    if (index > 3)
        throw std::out_of_range ("Voice index must be in [0, 3].");
    if (auto* existing = findVoice (index))
        return *existing;

    Voice v;
    v.voiceIndex = index;
    voices.push_back (std::move (v));
    std::stable_sort (voices.begin(), voices.end(),
                      [] (const Voice& a, const Voice& b) { return a.voiceIndex < b.voiceIndex; });
    // Sorting may have moved the new voice from the end, so it is looked up again by index.
    if (auto* created = findVoice (index))
        return *created;
    throw std::logic_error ("Failed to create voice.");
}

ElementId Score::allocateElementId()
{
    if (nextElementId == 0)
        throw std::runtime_error ("Element id space exhausted.");
    return nextElementId++; // wraps to 0 after the largest id: the exhausted state
}

ElementId Score::recomputeNextElementId()
{
    ElementId largest = 0;
    forEachElement (*this, [&largest] (const ElementLocation&, const NotationElement& e) {
        largest = std::max (largest, e.id);
        // Notes inside chords draw on the same id space as elements, so they count too; otherwise
        // a new element could receive the id of an existing note.
        if (const auto* chord = std::get_if<Chord> (&e.data))
            for (const auto& note : chord->notes)
                largest = std::max (largest, note.id);
        return true;
    });
    nextElementId = largest + 1; // 0 when a file holds the largest id: nothing is left to hand out
    return nextElementId;
}

// Compares element ids only, so the id of a note within a chord gives nullptr. The callback
// returns false at the first match to end the walk.
NotationElement* Score::findElement (ElementId id)
{
    if (id == 0)
        return nullptr;
    NotationElement* found = nullptr;
    forEachElement (*this, [&] (const ElementLocation&, NotationElement& e) {
        if (e.id != id)
            return true;
        found = &e;
        return false;
    });
    return found;
}

const NotationElement* Score::findElement (ElementId id) const
{
    return const_cast<Score*> (this)->findElement (id);
}

// Like findElement, but copies out the position rather than pointing at the element, so the result
// stays readable after edits, though it may then name another place.
std::optional<ElementLocation> Score::locateElement (ElementId id) const
{
    if (id == 0)
        return std::nullopt;
    std::optional<ElementLocation> found;
    forEachElement (*this, [&] (const ElementLocation& where, const NotationElement& e) {
        if (e.id != id)
            return true;
        found = where;
        return false;
    });
    return found;
}

// The first staff of the first part speaks for the whole score; staves of other lengths are not
// noticed here.
std::size_t Score::measureCount() const
{
    if (parts.empty() || parts.front().staves.empty())
        return 0;
    return parts.front().staves.front().measures.size();
}

// Each index is checked against the list reached through the one before it, so the measure limit
// is that of the chosen staff, not measureCount.
Measure& Score::measureAt (std::size_t part, std::size_t staff, std::size_t measure)
{
    if (part >= parts.size())
        throw std::out_of_range ("Part index out of range.");
    auto& staves = parts[part].staves;
    if (staff >= staves.size())
        throw std::out_of_range ("Staff index out of range.");
    auto& measures = staves[staff].measures;
    if (measure >= measures.size())
        throw std::out_of_range ("Measure index out of range.");
    return measures[measure];
}

const Measure& Score::measureAt (std::size_t part, std::size_t staff, std::size_t measure) const
{
    return const_cast<Score*> (this)->measureAt (part, staff, measure);
}

// Overwrites the numbers with each measure's position in its own staff, starting at 1, so parallel
// staves agree on them.
void Score::renumberMeasures()
{
    for (auto& part : parts)
        for (auto& staff : part.staves)
            for (std::size_t i = 0; i < staff.measures.size(); ++i)
                staff.measures[i].measureNumber = static_cast<std::int32_t> (i + 1);
}

} // namespace vl::core
