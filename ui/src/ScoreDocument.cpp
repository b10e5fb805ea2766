/*
 * Edits a score at a caret and over a selection of element ids, running every score change as a
 * command so that undo can take it back. Methods that enter or paste first clamp the caret, then
 * queue their steps in a compound where several are needed, so that one user action is one undo
 * step. Bar lengths come from the first staff of the first part, while the caret staff may have
 * another length and is checked apart. Copying, titles and layout only read the score. Undo and
 * redo drop the selection and clamp the caret again, because both may refer to things that are
 * gone.
 */
#include "vl/ui/ScoreDocument.h"

#include "vl/core/ScoreFactories.h"
#include "vl/engraving/MeasureMetrics.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace vl::ui
{
using namespace vl::core;

namespace
{
// A chord's notes carry ids of their own, so both levels are zeroed. Without this a copy would go
// into the score under the ids of the element it was taken from.
void clearIds (NotationElement& element)
{
    element.id = 0;
    if (auto* chord = std::get_if<Chord> (&element.data))
        for (auto& note : chord->notes)
            note.id = 0;
}

/** The ids in order with every repeat after the first dropped: one element is acted on once. */
std::vector<ElementId> withoutRepeats (const std::vector<ElementId>& ids)
{
    // The set only answers whether an id was met before; the vector keeps the order. Ids 7, 3, 7
    // give 7, 3.
    std::vector<ElementId> unique;
    unique.reserve (ids.size());
    std::unordered_set<ElementId> seen;
    seen.reserve (ids.size());
    for (const auto id : ids)
        if (seen.insert (id).second)
            unique.push_back (id);
    return unique;
}

// A staff as the user knows it: the part's instrument, and the staff when the part has more.
std::string staffName (const Score& score, std::size_t part, std::size_t staff)
{
    // Both indices must be valid, as nothing is checked here. The numbers shown count from one: an
    // unnamed part at index 1 is "part 2", and staff 0 of a two-staff Piano is "Piano (staff 1)".
    const auto& p = score.parts[part];
    auto name = p.instrument.name.empty() ? "part " + std::to_string (part + 1) : p.instrument.name;
    if (p.staves.size() > 1)
        name += " (staff " + std::to_string (staff + 1) + ")";
    return name;
}

std::string bars (std::size_t count) { return std::to_string (count) + (count == 1 ? " bar" : " bars"); }

/** The rest values a gap is filled with, from its start: the longest plain value that fits and on whose
    grid the position stands, so the pieces fall on the beats. A gap off every grid stays one rest. */
std::vector<std::pair<Rational, Rational>> restPieces (Rational from, Rational to)
{
    // Ordered from longest to shortest, because the search below takes the first value that
    // passes.
    static const Rational values[] = { Rational (1, 1),  Rational (1, 2),  Rational (1, 4), Rational (1, 8),
                                       Rational (1, 16), Rational (1, 32), Rational (1, 64) };
    std::vector<std::pair<Rational, Rational>> pieces;
    auto at = from;
    while (at < to)
    {
        // From 1/8 to 1/1 this gives 1/8, 1/4, 1/2: at 1/8 only the eighth grid fits, at 1/4 the
        // quarter grid, and at 1/2 the half that is left. An empty span gives no pieces.
        const auto left = to - at;
        // The whole remainder is the fallback, so the loop moves on even where no value fits. A
        // position of 1/12 is on none of the grids and yields a single rest up to the end.
        Rational piece = left;
        for (const auto& value : values)
            if (value <= left && (at / value).den == 1)
            {
                piece = value;
                break;
            }
        pieces.emplace_back (at, piece);
        at += piece;
    }
    return pieces;
}

/** Rests of the voice that the span [from, to) overlaps make way for a new element there: removed, with
    what lies before and after the span put back as rests. A rest of a tuplet is only removed: plain
    values would misstate its group. */
void addRestsGivingWay (CompoundCommand& compound, const Voice& voice, const ElementLocation& where,
                        Rational measureLength, Rational from, Rational to)
{
    for (const auto& element : voice.elements)
    {
        const auto* rest = std::get_if<Rest> (&element.data);
        if (rest == nullptr)
            continue;
        // A whole-measure rest is taken to fill the measure, whatever onset and duration it
        // stores.
        const auto start = rest->isWholeMeasure ? Rational {} : element.onset;
        const auto end = rest->isWholeMeasure ? measureLength : element.onset + rest->duration;
        // The spans are half-open: a rest that ends exactly at from, or starts exactly at to, does
        // not overlap and stays.
        if (! (start < to && from < end))
            continue;
        // Commands are only queued here. The voice must not change while its elements are being
        // walked, so nothing runs before the caller executes the compound.
        compound.add (std::make_unique<RemoveElementCommand> (element.id));
        if (rest->tuplet.has_value())
            continue;
        auto keep = [&] (Rational a, Rational b) {
            for (const auto& [onset, duration] : restPieces (a, b))
            {
                Rest piece;
                piece.duration = duration;
                compound.add (std::make_unique<InsertElementCommand> (where, NotationElement { 0, onset, piece }));
            }
        };
        // A quarter entered at 1/4 into a whole-measure rest of 4/4 leaves a quarter rest at 0 and
        // a half rest at 1/2.
        if (start < from)
            keep (start, from);
        if (to < end)
            keep (to, end);
    }
}

/** Whether the key in effect where an element stands is written with flats. */
bool flatKeyAt (const Score& score, const ElementLocation& where)
{
    // A location outside the score counts as a key without flats, which also keeps the indexing
    // below in range.
    if (where.partIndex >= score.parts.size() || where.staffIndex >= score.parts[where.partIndex].staves.size())
        return false;
    return vl::engraving::keyInEffect (score.parts[where.partIndex].staves[where.staffIndex], where.measureIndex) < 0;
}

// Null when the first part is missing or has no staff. The pointer leads into the score itself, so
// it must not be kept across an edit.
const std::vector<Measure>* firstStaffMeasures (const Score& score)
{
    if (score.parts.empty() || score.parts.front().staves.empty())
        return nullptr;
    return &score.parts.front().staves.front().measures;
}
} // namespace

//==============================================================================
TimeSignature ScoreDocument::timeSignatureAt (std::size_t measure) const
{
    // 4/4 holds until a measure states a signature, and also for a score without measures.
    TimeSignature result { 4, 4 };
    const auto* measures = firstStaffMeasures (score);
    if (measures == nullptr || measures->empty())
        return result;
    // A measure past the end takes the meter of the last one, so a caret that has just run off the
    // score still gets a length.
    const auto last = std::min (measure, measures->size() - 1);
    // Signatures are stored only where they change, so the last one found up to the measure wins.
    // With 3/4 at measure 0 and 4/4 at measure 2, measure 1 is in 3/4.
    for (std::size_t i = 0; i <= last; ++i)
        if ((*measures)[i].timeSignature.has_value())
            result = *(*measures)[i].timeSignature;
    return result;
}

Rational ScoreDocument::measureLength (std::size_t measure) const
{
    return timeSignatureAt (measure).measureLength();
}

// Zero stands for a caret that names no staff, so the callers' test of caretMeasure against this
// count turns that case away too.
std::size_t ScoreDocument::caretStaffMeasureCount() const
{
    if (caretPart >= score.parts.size() || caretStaff >= score.parts[caretPart].staves.size())
        return 0;
    return score.parts[caretPart].staves[caretStaff].measures.size();
}

// Brings the caret back into the score after anything that may have shrunk it. The measure is
// limited by the score's count, not by the caret staff's own, so callers that write to the staff
// still compare with caretStaffMeasureCount. The onset is only kept from being negative.
void ScoreDocument::clampCaret()
{
    if (score.parts.empty())
    {
        caretPart = caretStaff = caretMeasure = 0;
        caretVoice = 0;
        caretOnset = {};
        return;
    }
    caretPart = std::min (caretPart, score.parts.size() - 1);
    const auto staves = score.parts[caretPart].staves.size();
    caretStaff = staves == 0 ? 0 : std::min (caretStaff, staves - 1);
    const auto count = score.measureCount();
    caretMeasure = count == 0 ? 0 : std::min (caretMeasure, count - 1);
    // Voices run from 0 to 3; a value above that goes back to the first voice, not to the nearest.
    if (caretVoice > 3)
        caretVoice = 0;
    if (caretOnset < Rational {})
        caretOnset = {};
}

// What overshoots the barline is dropped: from 3/4 in a 4/4 bar a half step leads to the start of
// the next bar, not to 1/4 in it. There is no upper limit on the measure here; the next clampCaret
// applies it.
void ScoreDocument::advanceCaret (Rational step)
{
    caretOnset += step;
    if (caretOnset >= measureLength (caretMeasure))
    {
        caretMeasure += 1;
        caretOnset = {};
    }
}

void ScoreDocument::moveCaret (int steps)
{
    clampCaret();
    const auto count = score.measureCount();
    if (count == 0 || steps == 0)
        return;

    const auto step = inputDuration;
    // Forward and backward are separate loops, of which one at most runs, depending on the sign of
    // steps. The length is looked up for each step since the meter may change on the way.
    for (int i = 0; i < steps; ++i)
    {
        caretOnset += step;
        const auto length = measureLength (caretMeasure);
        if (caretOnset < length)
            continue;
        if (caretMeasure + 1 < count)
        {
            caretMeasure += 1;
            caretOnset = {};
        }
        else
        {
            // In the last measure the caret stops one step before the end, at 3/4 for quarters in
            // 4/4. A step longer than the bar would make this negative, hence the floor at zero.
            caretOnset = std::max (length - step, Rational {});
        }
    }
    for (int i = 0; i > steps; --i)
    {
        if (caretOnset >= step)
            caretOnset -= step;
        else if (caretMeasure > 0)
        {
            caretMeasure -= 1;
            const auto length = measureLength (caretMeasure);
            // Crossing a barline backwards lands one step before the end of the earlier bar: from
            // 1/8 with a quarter step the caret goes to 3/4 of a preceding 4/4 bar.
            caretOnset = length < step ? Rational {} : length - step;
        }
        else
            caretOnset = {};
    }
}

// Codes 1 to 6 run from a 1/32 to a whole note, doubling each time, so 4 is a quarter. Any other
// code leaves the duration as it was.
void ScoreDocument::setInputDuration (int code)
{
    static const Rational durations[] = { Rational (1, 32), Rational (1, 16), Rational (1, 8),
                                          Rational (1, 4),  Rational (1, 2),  Rational (1, 1) };
    if (code >= 1 && code <= 6)
        inputDuration = durations[code - 1];
}

void ScoreDocument::setZoom (double z)
{
    zoom = z > 8.0 ? 8.0 : (z < 0.25 ? 0.25 : z);
}

//==============================================================================
ElementId ScoreDocument::enterDurational (NotationElement element, const char* compoundName)
{
    // Shared by notes and rests: clears room among the rests, inserts the element, adds a measure
    // if the end is reached, then selects the element and moves the caret on. Returns 0, with
    // nothing executed, when the caret staff has no such measure.
    clampCaret();
    // A staff shorter than the first (files may bring such scores) has no measure at the caret.
    const auto staffCount = caretStaffMeasureCount();
    if (score.parts.empty() || caretMeasure >= staffCount)
        return 0;

    const ElementLocation where { caretPart, caretStaff, caretMeasure, caretVoice };
    auto insert = std::make_unique<InsertElementCommand> (where, std::move (element));
    // Ownership of the command passes to the history below, so this plain pointer is what leads
    // back to the inserted element.
    auto* inserted = insert.get();

    const auto count = score.measureCount();
    const auto length = measureLength (caretMeasure);
    // True when the element fills or passes the end of the last measure, as a quarter at 3/4 of a
    // 4/4 bar does. A measure is then added in the same step, so that the caret has somewhere to
    // go.
    const bool reachesEnd = ! (caretOnset + inputDuration < length) && caretMeasure + 1 >= count;
    auto compound = std::make_unique<CompoundCommand> (compoundName);
    // Queued ahead of the insertion, so the span is free of old rests when the new element goes
    // in. Done the other way round, a newly entered rest would share the span with the ones it
    // replaces.
    if (const auto* voice = score.measureAt (caretPart, caretStaff, caretMeasure).findVoice (caretVoice))
        addRestsGivingWay (*compound, *voice, where, length, caretOnset, caretOnset + inputDuration);
    // Appending only extends the caret staff when it is as long as the first staff.
    const bool append = reachesEnd && staffCount == count;
    // With no rests to move and no measure to add, the insertion runs alone and needs no compound
    // around it.
    if (compound->empty() && ! append)
    {
        commands.execute (score, std::move (insert));
    }
    else
    {
        compound->add (std::move (insert));
        if (append)
            compound->add (std::make_unique<AddMeasureCommand>());
        commands.execute (score, std::move (compound));
    }

    // Read only after execution: the element was handed over with id 0.
    const auto id = inserted->element().id;
    selection = { id };
    advanceCaret (inputDuration);
    return id;
}

ElementId ScoreDocument::enterNote (std::int8_t step, std::int8_t octave, std::int8_t alter)
{
    // The element takes its onset from the caret, so clamping must come before it is built; the
    // clamp in enterDurational would be too late for that.
    clampCaret();
    // Pitch takes the alteration before the octave, unlike this method's parameters. Step 4,
    // octave 4, alter 0 is G4, as the default document enters it.
    NotationElement element { 0, caretOnset, Chord (Pitch { step, alter, octave }, inputDuration, 80) };
    return enterDurational (std::move (element), "Enter Note");
}

// Goes the same way as a note, so rests already in the span make way for this one instead of
// piling up.
ElementId ScoreDocument::enterRest()
{
    clampCaret();
    Rest rest;
    rest.duration = inputDuration;
    return enterDurational (NotationElement { 0, caretOnset, rest }, "Enter Rest");
}

// A dynamic takes up no time: no rests make way, no measure is added and the caret stays, so a
// note can follow at the same onset. Returns 0 when the caret staff has no such measure.
ElementId ScoreDocument::insertDynamic (DynamicLevel level)
{
    clampCaret();
    if (score.parts.empty() || caretMeasure >= caretStaffMeasureCount())
        return 0;
    auto insert = std::make_unique<InsertElementCommand> (ElementLocation { caretPart, caretStaff, caretMeasure, caretVoice },
                                                          NotationElement { 0, caretOnset, Dynamic { level } });
    auto* inserted = insert.get();
    commands.execute (score, std::move (insert));
    selection = { inserted->element().id };
    return inserted->element().id;
}

void ScoreDocument::addMeasure()
{
    if (score.parts.empty())
        return;
    commands.execute (score, std::make_unique<AddMeasureCommand>());
}

// Changes the caret measure in every staff of every part, so that the staves keep agreeing. All
// staves are checked before any command is built: when one is too short the exception leaves score
// and history as they were. With the caret at index 4 and a staff of 4 bars, the message speaks of
// bar 5.
void ScoreDocument::applyMeasureAttributes (std::optional<TimeSignature> time, std::optional<KeySignature> key,
                                            std::optional<BarlineType> barline)
{
    clampCaret();
    if (score.parts.empty() || score.measureCount() == 0)
        return;
    // Some staff is shorter than the first (as files may bring): it has no caret measure to change.
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        for (std::size_t s = 0; s < score.parts[p].staves.size(); ++s)
            if (const auto count = score.parts[p].staves[s].measures.size(); caretMeasure >= count)
                throw std::runtime_error ("Bar " + std::to_string (caretMeasure + 1) + " cannot be changed: "
                                          + staffName (score, p, s) + " has only " + bars (count)
                                          + " (the staves of this score have unequal lengths).");

    auto compound = std::make_unique<CompoundCommand> ("Update Measure Signatures");
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        for (std::size_t s = 0; s < score.parts[p].staves.size(); ++s)
            compound->add (std::make_unique<SetMeasureSignatureCommand> (p, s, caretMeasure, time, key, barline));
    // A score whose parts have no staves queues nothing, and then no empty step enters the
    // history.
    if (! compound->empty())
        commands.execute (score, std::move (compound));
}

void ScoreDocument::deleteSelection()
{
    if (selection.empty())
        return;
    selection = withoutRepeats (selection);
    auto compound = std::make_unique<CompoundCommand> ("Delete Selection");
    // The selection may hold ids that are no longer in the score; they are passed over, so each
    // removal has an element to work on.
    for (const auto id : selection)
        if (score.findElement (id) != nullptr)
            compound->add (std::make_unique<RemoveElementCommand> (id));
    // Cleared before the removals run, and also when none of the ids was found, so no dead ids are
    // left selected.
    selection.clear();
    if (! compound->empty())
        commands.execute (score, std::move (compound));
}

void ScoreDocument::copySelection (std::vector<ClipboardItem>& clipboard) const
{
    // Emptied first, so copying with nothing selected leaves an empty clipboard, not the previous
    // contents.
    clipboard.clear();

    struct Copy
    {
        std::size_t measure;
        NotationElement element;
    };
    std::vector<Copy> copies;
    for (const auto id : withoutRepeats (selection))
    {
        const auto where = score.locateElement (id);
        const auto* element = score.findElement (id);
        // The element is copied by value, so clearing ids further down does not touch the score.
        if (where.has_value() && element != nullptr)
            copies.push_back ({ where->measureIndex, *element });
    }
    if (copies.empty())
        return;

    // Positions count from the first copied measure: summing from measure 0 could leave the
    // exact range on long scores in odd metres, and walking once keeps this linear.
    const auto [first, last] = std::minmax_element (copies.begin(), copies.end(),
                                                    [] (const Copy& a, const Copy& b) { return a.measure < b.measure; });
    const auto firstMeasure = first->measure;
    const auto lastMeasure = last->measure;
    // Entry 0 stays zero, as the start of the first copied measure; the others are filled in by
    // the loop.
    std::vector<Rational> measureStart (lastMeasure - firstMeasure + 1);
    auto meter = timeSignatureAt (firstMeasure);
    const auto* measures = firstStaffMeasures (score);
    for (std::size_t m = firstMeasure + 1; m <= lastMeasure; ++m)
    {
        // The start of measure m depends on the length of the one before it, so the meter is
        // updated from m - 1. With measures 2 to 4 copied, and 2 and 3 in 3/4, the starts are 0,
        // 3/4 and 3/2.
        if (measures != nullptr && m - 1 < measures->size() && (*measures)[m - 1].timeSignature.has_value())
            meter = *(*measures)[m - 1].timeSignature;
        measureStart[m - firstMeasure] = measureStart[m - 1 - firstMeasure] + meter.measureLength();
    }

    std::vector<std::pair<Rational, NotationElement>> placed;
    placed.reserve (copies.size());
    for (auto& c : copies)
        placed.emplace_back (measureStart[c.measure - firstMeasure] + c.element.onset, std::move (c.element));
    // The selection may be in any order, and the base below needs the earliest position at the
    // front.
    std::sort (placed.begin(), placed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // Offsets count from the earliest element, so that one lands on the caret when pasted.
    // Elements at 1/4 and 1/2 get the offsets 0 and 1/4.
    const auto base = placed.front().first;
    for (auto& [position, element] : placed)
    {
        clearIds (element);
        clipboard.push_back ({ position - base, std::move (element) });
    }
}

// Puts every item into the caret's staff and voice, whichever ones it was copied from. Added bars
// and inserted elements form one compound, so a single undo removes the whole paste.
void ScoreDocument::pasteAtCaret (const std::vector<ClipboardItem>& clipboard)
{
    if (clipboard.empty() || score.parts.empty())
        return;
    clampCaret();

    const auto firstStaffCount = score.measureCount();
    const auto staffCount = caretStaffMeasureCount();
    // Bars are appended only where the caret staff is as long as the first staff; a staff of
    // another length takes the paste only within its own measures.
    const bool canAppend = staffCount == firstStaffCount;
    // Counts the measures there will be once the queued additions have run; the score itself does
    // not grow during the loop.
    auto count = staffCount;
    const auto len = measureLength (caretMeasure);

    auto compound = std::make_unique<CompoundCommand> ("Paste Selection");
    for (const auto& item : clipboard)
    {
        auto pos = caretOnset + item.offset;
        auto m = caretMeasure;
        while (pos >= len)
        {
            pos -= len;
            m += 1;
        }
        // Thrown while commands are only queued: the compound is discarded and the score stays as
        // it was, even if earlier items would have fitted.
        if (m >= count && ! canAppend)
            throw std::runtime_error ("Nothing was pasted: the paste reaches bar " + std::to_string (m + 1) + ", but "
                                      + staffName (score, caretPart, caretStaff) + " has only " + bars (staffCount)
                                      + ", and bars cannot be added while the staves of this score have unequal lengths.");
        // Additions are queued ahead of the insertion that needs them, so measure m exists by
        // then. With 4 measures and m at 5, two are added.
        while (m >= count)
        {
            compound->add (std::make_unique<AddMeasureCommand>());
            count += 1;
        }
        // A copy, since the clipboard must stay whole for the next paste.
        auto element = item.element;
        clearIds (element);
        element.onset = pos;
        compound->add (std::make_unique<InsertElementCommand> (ElementLocation { caretPart, caretStaff, m, caretVoice },
                                                               std::move (element)));
    }
    if (! compound->empty())
        commands.execute (score, std::move (compound));
}

// The caller chooses sharps or flats for all the elements, whereas transposeSelection chooses by
// key. The selection is kept, so the same elements can be moved again.
void ScoreDocument::transpose (int semitones, bool preferFlats)
{
    if (selection.empty() || semitones == 0)
        return;
    selection = withoutRepeats (selection);
    std::vector<ElementId> ids;
    for (const auto id : selection)
        if (score.findElement (id) != nullptr)
            ids.push_back (id);
    if (! ids.empty())
        commands.execute (score, std::make_unique<TransposeElementsCommand> (std::move (ids), semitones, preferFlats));
}

void ScoreDocument::transposeSelection (int semitones)
{
    if (selection.empty() || semitones == 0)
        return;
    selection = withoutRepeats (selection);
    std::vector<ElementId> ids[2]; // sharp keys, flat keys
    // Elements are grouped by the key where each one stands, since a selection may span a key
    // change or several staves.
    for (const auto id : selection)
        if (score.findElement (id) != nullptr)
            if (const auto where = score.locateElement (id))
                ids[flatKeyAt (score, *where) ? 1 : 0].push_back (id);
    // Exactly one group has elements, so a single command will do.
    if (ids[0].empty() != ids[1].empty())
    {
        const bool flats = ids[0].empty();
        commands.execute (score, std::make_unique<TransposeElementsCommand> (std::move (ids[flats ? 1 : 0]), semitones, flats));
        return;
    }
    // Here the two groups are either both empty or both filled, so testing one settles it.
    if (ids[0].empty())
        return;
    // Each spelling needs its own command; the compound makes them one undo step.
    auto compound = std::make_unique<CompoundCommand> ("Transpose Elements");
    compound->add (std::make_unique<TransposeElementsCommand> (std::move (ids[0]), semitones, false));
    compound->add (std::make_unique<TransposeElementsCommand> (std::move (ids[1]), semitones, true));
    commands.execute (score, std::move (compound));
}

// The selection goes first, as its ids may name elements that the undo removes. The caret is
// clamped afterwards, since an undone added bar can leave it past the end.
bool ScoreDocument::undo()
{
    selection.clear();
    const bool done = commands.undo (score);
    clampCaret();
    return done;
}

// Mirrors undo: a redone deletion can take away selected elements as well.
bool ScoreDocument::redo()
{
    selection.clear();
    const bool done = commands.redo (score);
    clampCaret();
    return done;
}

//==============================================================================
std::string ScoreDocument::tabTitle() const
{
    // An empty title and the literal title "Untitled" are treated alike: both give way to the file
    // name without its extension, if there is a path. An untitled score saved as sonata.xml shows
    // "sonata", or "sonata *" with unsaved changes.
    auto title = score.metadata.title.empty() ? std::string ("Untitled") : score.metadata.title;
    if (filePath.has_value() && title == "Untitled")
        title = filePath->stem().string();
    if (commands.isDirty())
        title += " *";
    return title;
}

vl::engraving::ScoreLayout ScoreDocument::layout (const vl::engraving::SmuflFontMetadata& font) const
{
    vl::engraving::LayoutOptions options; // the defaults are the document's fixed page and spacing values
    options.viewMode = viewMode;
    // A part index beyond the score, as may be left after parts have changed, falls back to the
    // full score.
    if (partView.has_value() && *partView < score.parts.size())
        return vl::engraving::layoutScore (font, extractPart (score, *partView), options);
    return vl::engraving::layoutScore (font, score, options);
}

const vl::engraving::ScoreLayout& ScoreDocument::layout (const vl::engraving::SmuflFontMetadata& font,
                                                         vl::engraving::LayoutCache& cache) const
{
    // These options must stay the same as in the overload above, or cached and uncached layouts of
    // one document would differ.
    vl::engraving::LayoutOptions options;
    options.viewMode = viewMode;
    if (partView.has_value() && *partView < score.parts.size())
        return cache.update (font, extractPart (score, *partView), options);
    return cache.update (font, score, options);
}

void ScoreDocument::syncMixerChannels()
{
    std::vector<MixerChannel> channels;
    channels.reserve (score.parts.size());
    for (std::size_t i = 0; i < score.parts.size(); ++i)
    {
        // Channels follow parts by position, not by name: a part keeps the settings at its index,
        // a new part gets defaults, and channels beyond the last part are dropped. Only the name
        // is always taken from the score.
        auto channel = i < mixer.size() ? mixer[i] : MixerChannel {};
        channel.partName = score.parts[i].instrument.name;
        channels.push_back (std::move (channel));
    }
    mixer = std::move (channels);
}

} // namespace vl::ui
