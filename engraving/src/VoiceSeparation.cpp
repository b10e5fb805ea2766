/*
 * Keeps voices that share one staff from colliding, and computes boxes and positions for moved
 * rests and fermatas. separateVoices gathers the chords and rests of a measure, sorts them by
 * onset and handles each onset as a group: lower-voice chords may move sideways, rests up or down.
 * Its result holds offsets indexed like the measure's voices and elements, and no score data is
 * changed. movedRestBox uses the same margined rest extent as the collision test, so the two agree
 * on a rest's height.
 */
#include "vl/engraving/VoiceSeparation.h"

#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/NotePositions.h"
#include "vl/engraving/VoiceLayout.h"

#include "StaffTexts.h"

#include <algorithm>
#include <variant>

namespace vl::engraving
{
using vl::core::Chord;
using vl::core::Rational;
using vl::core::Rest;
using layoutsteps::glyphBox;

namespace
{
/** A stretch of the staff from top to bottom, y down. */
struct Extent
{
    double top = 0.0;
    double bottom = 0.0;
};

constexpr double restBoxMargin = 0.2;
// Boxes 0 to 1 and 1 to 2 share an edge: 1 < 1 - 0.01 is false, so they do not overlap.
constexpr double touching = 0.01; // boxes that only touch are clear
constexpr double fermataGap = 0.6;

Extent restBoxExtent (std::uint32_t glyph, double y)
{
    const auto box = glyphBox ({ glyph, { 0.0, y } });
    return { box.y - restBoxMargin, box.y + box.height + restBoxMargin };
}

bool overlaps (const Extent& a, const Extent& b)
{
    return a.top < b.bottom - touching && b.top < a.bottom - touching;
}

// Wider than soundingChord: chords without notes or with zero duration count here too, and so
// enter the per-voice totals.
bool isTimed (const vl::core::NotationElement& e)
{
    return std::holds_alternative<Rest> (e.data) || std::holds_alternative<Chord> (e.data);
}

// Null for anything that cannot collide as notes: other elements, chords without notes and chords
// of zero duration.
const Chord* soundingChord (const vl::core::NotationElement& e)
{
    const auto* chord = std::get_if<Chord> (&e.data);
    return chord != nullptr && ! chord->notes.empty() && chord->duration.num != 0 ? chord : nullptr;
}

// Goes by the voice's own index, not its place in the measure's list: 0 and 2 stem up, 1 and 3
// down.
bool stemsUp (const vl::core::Voice& voice)
{
    return voice.voiceIndex % 2 == 0;
}

/** A downward-stemmed chord whose heads would collide with an upward-stemmed one: a second apart, or the
    same step with another value (an equal one shares the head). */
bool headsClash (const Chord& up, const Chord& down, const vl::core::Clef& clef)
{
    // Dots count as part of the value, so a dotted and a plain quarter on the same step clash,
    // while two plain quarters there do not.
    const bool sameValue = up.duration == down.duration && up.dots == down.dots;
    for (const auto& u : up.notes)
        for (const auto& d : down.notes)
        {
            const int apart = staffStepOfPitch (u.pitch, clef) - staffStepOfPitch (d.pitch, clef);
            if (apart == 1 || apart == -1 || (apart == 0 && ! sameValue))
                return true;
        }
    return false;
}

/** A chord or rest of the measure, by voice and element position. */
struct Timed
{
    // Only indices are kept, so the measure's voices must stay unchanged while these entries are
    // in use.
    Rational onset;
    std::size_t voice = 0;
    std::size_t element = 0;
};

struct PlacedRest
{
    std::size_t voice = 0;
    Extent box;
};
} // namespace

bool isWholeMeasureRest (const vl::core::NotationElement& element, const Rest& rest, const Rational& measureLength)
{
    // An unflagged rest counts as well if it starts at onset zero and lasts at least the measure,
    // such as a 4/4 rest in a 4/4 measure.
    return rest.isWholeMeasure || (element.onset.num == 0 && rest.duration >= measureLength);
}

VoiceSeparation separateVoices (const vl::core::Measure& measure, const vl::core::Clef& clef, const Rational& measureLength,
                                double noteheadWidth)
{
    VoiceSeparation result;
    const auto& voices = measure.voices;
    // The offset's direction depends on the element: sideways for a chord, vertical (y down) for a
    // rest. Elements that need no move keep 0.
    result.shifts.resize (voices.size());
    result.dotShifts.resize (voices.size());
    std::vector<Timed> timed;
    std::vector<std::size_t> timedPerVoice (voices.size(), 0);
    std::size_t voicesWithNotes = 0;
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        const auto& elements = voices[v].elements;
        result.shifts[v].assign (elements.size(), 0.0);
        result.dotShifts[v].assign (elements.size(), 0.0);
        bool notes = false;
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (isTimed (elements[i]))
            {
                timed.push_back ({ elements[i].onset, v, i });
                ++timedPerVoice[v];
                notes = notes || soundingChord (elements[i]) != nullptr;
            }
        voicesWithNotes += notes ? 1 : 0;
    }
    // Voice by voice within each onset, as the voices are drawn.
    std::stable_sort (timed.begin(), timed.end(), [] (const Timed& a, const Timed& b) { return a.onset < b.onset; });

    const auto elementOf = [&] (const Timed& t) -> const vl::core::NotationElement& { return voices[t.voice].elements[t.element]; };
    std::vector<PlacedRest> rests;
    std::vector<Extent> obstacles;
    for (auto begin = timed.begin(); begin != timed.end();)
    {
        // Sorting has put equal onsets side by side, so this run holds everything that starts
        // together.
        const auto end = std::find_if (begin, timed.end(), [&] (const Timed& t) { return t.onset != begin->onset; });
        rests.clear();
        for (auto it = begin; it != end; ++it)
        {
            const auto& element = elementOf (*it);
            const bool up = stemsUp (voices[it->voice]);
            if (const auto* chord = soundingChord (element); chord != nullptr && ! up)
            {
                for (auto other = begin; other != end; ++other)
                    if (const auto* upper = soundingChord (elementOf (*other));
                        upper != nullptr && stemsUp (voices[other->voice]) && headsClash (*upper, *chord, clef))
                    {
                        // Assigned rather than added, so a chord that clashes with several upper
                        // voices still moves by one head width.
                        result.shifts[it->voice][it->element] = noteheadWidth;
                        // The lower head now stands where the upper chord's dots would be, so
                        // those dots move by the same width.
                        if (upper->dots > 0)
                            result.dotShifts[other->voice][other->element] = noteheadWidth;
                    }
                continue;
            }
            const auto* rest = std::get_if<Rest> (&element.data);
            if (rest == nullptr)
                continue;

            const bool wholeMeasure = isWholeMeasureRest (element, *rest, measureLength);
            const auto glyph = wholeMeasure ? smufl::wholeRest : restGlyphOf (*rest);
            const double home = wholeMeasure ? 1.0 : 2.0; // below the staff's top line
            // Alone in its voice while no voice holds notes, a whole-measure rest stays where one voice puts it.
            if (wholeMeasure && timedPerVoice[it->voice] == 1 && voicesWithNotes == 0)
            {
                // Its offset stays 0, but its box is recorded so that later rests of other voices
                // keep clear of it.
                rests.push_back ({ it->voice, restBoxExtent (glyph, home) });
                continue;
            }

            obstacles.clear();
            for (auto other = begin; other != end; ++other)
                if (const auto* c = soundingChord (elementOf (*other)); c != nullptr && other->voice != it->voice)
                    for (const auto& note : c->notes)
                    {
                        // Steps count upwards from the middle line at y 2: step 4 gives 0, the top
                        // line, and step -4 gives 4, the bottom line.
                        const double ny = 2.0 - staffStepOfPitch (note.pitch, clef) * 0.5;
                        obstacles.push_back ({ ny - 0.5, ny + 0.5 });
                    }
            // Rests settle in voice order: a later one avoids those already placed, which are not
            // moved again.
            for (const auto& placed : rests)
                if (placed.voice != it->voice)
                    obstacles.push_back (placed.box);

            // Whole spaces outwards from 2 beyond the middle line until clear of the others at this onset.
            const double direction = up ? -1.0 : 1.0;
            double y = up ? 0.0 : 4.0;
            // The limit ends the search after 64 steps even if no clear place was found; the last
            // y is then used.
            for (int guard = 0; guard < 64; ++guard)
            {
                const auto box = restBoxExtent (glyph, y);
                if (std::none_of (obstacles.begin(), obstacles.end(), [&] (const Extent& o) { return overlaps (box, o); }))
                    break;
                y += direction;
            }
            // Relative to where a single voice would put the rest. With nothing in the way, an
            // upper voice's whole-measure rest gets 0 - 1 = -1 and a shorter one 0 - 2 = -2; a
            // lower voice's get 3 and 2.
            result.shifts[it->voice][it->element] = y - home;
            rests.push_back ({ it->voice, restBoxExtent (glyph, y) });
        }
        begin = end;
    }
    return result;
}

Rect movedRestBox (std::uint32_t glyph, double x, double y)
{
    const auto box = restBoxExtent (glyph, y);
    // The width is fixed whatever the glyph: x = 10 gives a box from 9.7 to 11.5.
    return Rect { x - 0.3, box.top, 1.8, box.bottom - box.top };
}

FermataPlace placeFermata (bool above, double staffTop, double ink, double headX, double headWidth)
{
    // Centred on the head by its advance, the right edge of its box.
    const auto fermata = glyphBox ({ 0xE4C0, {} });
    // With a head at 5 of width 1.2 and a fermata box ending at 2.4, x is 5 + (1.2 - 2.4) * 0.5 =
    // 4.4. Both forms use the upper glyph's measure.
    const double x = headX + (headWidth - (fermata.x + fermata.width)) * 0.5;
    // Whichever is higher counts, the staff or the ink: staffTop 10 with ink at 8 gives 7.4, with
    // ink at 11 it gives 9.4.
    if (above)
        return { 0xE4C0, { x, std::min (staffTop, ink) - fermataGap } };
    // Mirrored below: the bottom line lies 4 under staffTop, so staffTop 10 with ink at 13 gives
    // 14.6.
    return { 0xE4C1, { x, std::max (staffTop + 4.0, ink) + fermataGap } };
}

} // namespace vl::engraving
