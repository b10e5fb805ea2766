/*
 * Keeps the last engraving of a score and brings it up to date by redoing the parts whose inputs
 * changed. An update first compares the inputs shared by all systems, then each measure as bytes
 * together with the keys in effect, and recomputes metrics for the measures that differ. Systems
 * are planned and placed anew, and one is kept if its plan, place, measures and carried-in state
 * match the stored ones; pages follow from the systems and broken ties on them. If many systems
 * change, the threaded filler redoes all of them instead. Everything compared against lives in
 * State, so an update must finish storing it before the next can build on it.
 */
#include "vl/engraving/LayoutCache.h"

#include "LayoutSteps.h"
#include "ParallelFor.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vl::engraving
{
using namespace layoutsteps;
using vl::core::Measure;
using vl::core::Rational;
using vl::core::Score;

namespace
{
/** What every system depends on beyond its own measures and what the systems before it carry over. */
struct ScoreShape
{
    // Anything read by the layout of every system has to be a field here. An input that is missing
    // would leave stale systems in place when it changes, because the measure comparison does not
    // see it.
    LayoutOptions options;
    EngravingDefaults defaults;
    double noteheadWidth = 0.0;
    double stemUpX = 0.0;
    double stemDownX = 0.0;
    std::string title;
    std::string composer;
    std::vector<std::string> abbreviations;      // per part
    // The nesting also records how many parts there are and how many staves each has, so an equal
    // shape means equal slot counts. The per-measure tables rely on that to keep their rows
    // aligned from one update to the next.
    std::vector<std::vector<vl::core::Clef>> clefs; // per part, per staff

    bool operator== (const ScoreShape&) const = default;
};

ScoreShape shapeOf (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options)
{
    // The font enters the shape through its defaults and these three note metrics, so two font
    // objects with the same values count as the same font.
    const auto metrics = NoteMetrics::fromFont (font);
    ScoreShape shape { options, font.engravingDefaults, metrics.noteheadWidth, metrics.stemUpX, metrics.stemDownX,
                       score.metadata.title, score.metadata.composer, {}, {} };
    for (const auto& part : score.parts)
    {
        shape.abbreviations.push_back (part.instrument.abbreviation);
        auto& clefs = shape.clefs.emplace_back();
        for (const auto& staff : part.staves)
            clefs.push_back (staff.initialClef);
    }
    return shape;
}

/** Whether a quarter of the systems or more, and at least a few, cannot be kept: their plan, place or measures
    changed, or, when time signatures moved, the time in effect as they begin (which a change far before them
    carries on). Ties carried in are left out: they change only behind a changed system. */
template <typename CleanInPlace>
bool manySystemsChange (const Score& score, const std::vector<SystemPlan>& plans, const std::vector<FillState>& entries,
                        bool timesMoved, const CleanInPlace& cleanInPlace)
{
    // Both limits must be met: of 12 systems 8 have to change, since a quarter would be just 3,
    // while of 40 systems 10 have to.
    constexpr std::size_t few = 8;
    const auto count = plans.size();
    std::vector<char> changes (count, 0);
    for (std::size_t k = 0; k < count; ++k)
        changes[k] = cleanInPlace (k) ? 0 : 1;
    const auto enough = [&] {
        const auto changed = std::size_t (std::count (changes.begin(), changes.end(), 1));
        return changed >= few && changed * 4 >= count;
    };
    // The cheap answer comes first. The walk through all staves below is needed only when the
    // direct changes do not settle it and a time signature moved.
    if (enough())
        return true;
    if (! timesMoved)
        return false;

    std::size_t slot = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            // Follows the time in effect along one staff, starting from a whole note as the
            // filler's state does, and compares it with what the stored entry of each system holds
            // for this slot.
            Rational length (1);
            for (std::size_t k = 0; k < count; ++k)
            {
                if (k < entries.size() && ! (entries[k].measureLengths.size() > slot && entries[k].measureLengths[slot] == length))
                    changes[k] = 1;
                // A staff may have fewer measures than the system spans; the time then simply
                // carries on unchanged.
                const auto end = std::min<std::size_t> (plans[k].endMeasure, staff.measures.size());
                for (auto j = std::size_t (plans[k].firstMeasure); j < end; ++j)
                    if (const auto& time = staff.measures[j].timeSignature)
                        length = measureLengthAfter (*time, length);
            }
            ++slot;
        }
    return enough();
}

// Exact comparison of the doubles is meant: an unchanged measure gives the same sums again, and
// any other position or width requires new coordinates.
bool samePlan (const SystemPlan& a, const SystemPlan& b)
{
    return a.firstMeasure == b.firstMeasure && a.endMeasure == b.endMeasure && a.x == b.x && a.width == b.width;
}

void append (LayoutPage& page, LayoutPage&& part)
{
    // Just the lists are joined. The target keeps its own index, width and height, so a system
    // laid out on a page of its own can be added to the real page.
    const auto move = [] (auto& to, auto& from) { to.insert (to.end(), std::make_move_iterator (from.begin()), std::make_move_iterator (from.end())); };
    move (page.systems, part.systems);
    move (page.lines, part.lines);
    move (page.polygons, part.polygons);
    move (page.curves, part.curves);
    move (page.glyphs, part.glyphs);
    move (page.texts, part.texts);
    move (page.hitBoxes, part.hitBoxes);
}

/** A measure as bytes: every field, lengths where they vary, so equal bytes mean equal measures. The
    cache keeps these instead of copies of the measures, which take several times the room. The time
    signature comes first, where timeOfBytes finds it. */
class MeasureBytes
{
public:
    // Opens the string to its full capacity so that a reused buffer takes the next measure without
    // allocating. Until the destructor cuts it back to the used length, the target holds leftover
    // bytes and must not be read or compared.
    explicit MeasureBytes (std::string& target) : out (target) { out.resize (out.capacity()); }
    ~MeasureBytes() { out.resize (used); }

    void measure (const Measure& m)
    {
        // timeOfBytes depends on this layout: the flag at index 0, then the numerator at 1 and the
        // denominator at 2. Nothing may be written before them.
        flag (m.timeSignature.has_value());
        if (m.timeSignature)
        {
            byte (m.timeSignature->numerator);
            byte (m.timeSignature->denominator);
        }
        // Going through 32 bits first keeps a negative measure number to five bytes; widened
        // directly, it would take ten.
        number (std::uint64_t (std::uint32_t (m.measureNumber)));
        flag (m.keySignature.has_value());
        if (m.keySignature)
            key (*m.keySignature);
        byte (std::uint8_t (m.endBarline));
        number (m.voices.size());
        for (const auto& voice : m.voices)
        {
            byte (voice.voiceIndex);
            number (voice.elements.size());
            for (const auto& element : voice.elements)
            {
                number (element.id);
                rational (element.onset);
                // The kind of element precedes its data because different kinds can write the same
                // bytes: a clef and a time signature both write two.
                byte (std::uint8_t (element.data.index()));
                std::visit ([this] (const auto& data) { this->data (data); }, element.data);
            }
        }
    }

private:
    // Written through the index: string's push_back is not inlined, and a tab switch compares every
    // measure of the score.
    void byte (std::uint8_t b)
    {
        if (used == out.size())
            grow (1);
        out[used++] = char (b);
    }
    void bytes (const char* data, std::size_t count)
    {
        if (out.size() - used < count)
            grow (count);
        std::memcpy (out.data() + used, data, count);
        used += count;
    }
    // Grows to the largest of 64 bytes, double the size, and what is needed now. With 64 bytes of
    // which 60 are used, a text of 100 bytes asks for 160, more than the doubled 128.
    void grow (std::size_t atLeast) { out.resize (std::max ({ std::size_t (64), 2 * out.size(), used + atLeast })); }
    void flag (bool b) { byte (b ? 1 : 0); }
    // Seven bits per byte, lowest first, with the top bit set while more follow. 300 becomes 0xAC
    // 0x02, and values below 128 take a single byte, which covers most counts.
    void number (std::uint64_t v)
    {
        while (v >= 0x80)
        {
            byte (std::uint8_t (v | 0x80));
            v >>= 7;
        }
        byte (std::uint8_t (v));
    }
    // Folds the sign into the lowest bit so that small negative values stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3.
    void signedNumber (std::int64_t v) { number ((std::uint64_t (v) << 1) ^ std::uint64_t (v >> 63)); }
    void rational (const Rational& r)
    {
        signedNumber (r.num);
        signedNumber (r.den);
    }
    // Compares by bit pattern rather than by value: a NaN with the same bits counts as unchanged,
    // while 0.0 and -0.0 count as different, which costs no more than a needless recompute.
    void real (double d)
    {
        char raw[sizeof d];
        std::memcpy (raw, &d, sizeof d);
        bytes (raw, sizeof d);
    }
    void text (const std::string& t)
    {
        // The length in front keeps neighbouring texts apart; without it "ab" then "c" would give
        // the same bytes as "a" then "bc".
        number (t.size());
        bytes (t.data(), t.size());
    }
    void pitch (const vl::core::Pitch& p)
    {
        byte (std::uint8_t (p.step));
        byte (std::uint8_t (p.alter));
        byte (std::uint8_t (p.octave));
    }
    void tuplet (const std::optional<vl::core::Tuplet>& t)
    {
        flag (t.has_value());
        if (t)
        {
            byte (t->actualNotes);
            byte (t->normalNotes);
        }
    }
    void key (const vl::core::KeySignature& k)
    {
        byte (std::uint8_t (k.fifths));
        text (k.mode);
    }
    void data (const vl::core::Chord& c)
    {
        number (c.notes.size());
        for (const auto& note : c.notes)
        {
            number (note.id);
            pitch (note.pitch);
            byte (std::uint8_t ((note.tiedStart ? 1 : 0) | (note.tiedStop ? 2 : 0)));
            byte (note.velocity);
        }
        rational (c.duration);
        byte (c.dots);
        number (c.articulations.size());
        for (const auto articulation : c.articulations)
            byte (std::uint8_t (articulation));
        tuplet (c.tuplet);
        number (c.lyrics.size());
        for (const auto& lyric : c.lyrics)
        {
            byte (lyric.verse);
            text (lyric.text);
            flag (lyric.syllabicContinue);
        }
        byte (std::uint8_t ((c.slurStart ? 1 : 0) | (c.slurStop ? 2 : 0)));
    }
    void data (const vl::core::Rest& r)
    {
        rational (r.duration);
        flag (r.isWholeMeasure);
        tuplet (r.tuplet);
    }
    void data (const vl::core::Clef& c)
    {
        byte (std::uint8_t (c.clefType));
        byte (std::uint8_t (c.octaveChange));
    }
    void data (const vl::core::KeySignature& k) { key (k); }
    void data (const vl::core::TimeSignature& t)
    {
        byte (t.numerator);
        byte (t.denominator);
    }
    void data (const vl::core::Barline& b) { byte (std::uint8_t (b.barlineType)); }
    void data (const vl::core::Dynamic& d) { byte (std::uint8_t (d.level)); }
    void data (const vl::core::Hairpin& h)
    {
        byte (std::uint8_t (h.hairpinType));
        rational (h.spanDuration);
    }
    void data (const vl::core::TempoMarking& t)
    {
        real (t.bpm);
        rational (t.beatUnit);
        text (t.text);
    }
    void data (const vl::core::ChordSymbol& c)
    {
        text (c.text);
        pitch (c.root);
    }

    std::string& out;
    // Bytes written so far. It stays at or below out.size(), so the subtraction in bytes() cannot
    // wrap.
    std::size_t used = 0;
};

// Reads back just the time signature from kept bytes. An empty string stands for a staff without
// this measure and gives none, as does a first byte of 0.
std::optional<vl::core::TimeSignature> timeOfBytes (const std::string& bytes)
{
    if (bytes.empty() || bytes[0] == 0)
        return std::nullopt;
    return vl::core::TimeSignature { std::uint8_t (bytes[1]), std::uint8_t (bytes[2]) };
}

/** A box that grows to hold what is added to it. */
struct Extent
{
    // Starts inside out, so the first box added sets all four edges and an untouched extent is
    // recognised by left lying right of right.
    double left = std::numeric_limits<double>::infinity();
    double top = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();

    void add (double x0, double y0, double x1, double y1)
    {
        left = std::min ({ left, x0, x1 });
        right = std::max ({ right, x0, x1 });
        top = std::min ({ top, y0, y1 });
        bottom = std::max ({ bottom, y0, y1 });
    }
    void add (const Point& p, double pad) { add (p.x - pad, p.y - pad, p.x + pad, p.y + pad); }
    bool empty() const { return left > right; }
};

// Folds one more value into a hash, depending on the order of the values. The hashes here only
// narrow the search in addDifferences, where == decides, so a field left out of a hash costs time
// but not correctness.
std::size_t mix (std::size_t seed, std::size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
std::size_t mix (std::size_t seed, double value) { return mix (seed, std::hash<double> {} (value)); }
std::size_t mix (std::size_t seed, const Point& p) { return mix (mix (seed, p.x), p.y); }

// What each item may cover when drawn. Glyph and text boxes are only known to the font, so they are
// taken generously: an em and a half around a glyph's baseline, an em per byte of text.
std::size_t hashOf (const LineItem& i) { return mix (mix (mix (mix (0, i.from), i.to), i.width), std::size_t (i.colour)); }
void extend (Extent& e, const LineItem& i)
{
    // Pads by the whole line width although half of it lies on either side, which leaves some
    // margin around the stroke.
    e.add (i.from, i.width);
    e.add (i.to, i.width);
}
std::size_t hashOf (const PolygonItem& i)
{
    auto h = mix (std::size_t (i.colour), i.points.size());
    for (const auto& p : i.points)
        h = mix (h, p);
    return h;
}
void extend (Extent& e, const PolygonItem& i)
{
    for (const auto& p : i.points)
        e.add (p, 0.0);
}
std::size_t hashOf (const CurveItem& i) { return mix (mix (mix (mix (mix (0, i.p0), i.c1), i.c2), i.p3), i.width); }
void extend (Extent& e, const CurveItem& i)
{
    // A curve of this kind stays within the hull of its four points, so boxing the points, control
    // points included, covers it without finding its true extremes.
    for (const auto* p : { &i.p0, &i.c1, &i.c2, &i.p3 })
        e.add (*p, i.width);
}
std::size_t hashOf (const GlyphItem& i) { return mix (mix (mix (std::size_t (i.codePoint), i.position), i.size), std::size_t (i.colour)); }
void extend (Extent& e, const GlyphItem& i)
{
    // For a glyph of size 4 at (10, 20) this gives x from 8 to 18 and y from 14 to 26.
    e.add (i.position.x - 0.5 * i.size, i.position.y - 1.5 * i.size, i.position.x + 2.0 * i.size, i.position.y + 1.5 * i.size);
}
std::size_t hashOf (const TextItem& i) { return mix (mix (mix (std::hash<std::string> {} (i.text), i.position), i.size), std::size_t (i.colour)); }
void extend (Extent& e, const TextItem& i)
{
    e.add (i.position.x - i.size, i.position.y - 1.5 * i.size, i.position.x + i.size * double (i.text.size() + 1),
           i.position.y + 0.75 * i.size);
}
std::size_t hashOf (const HitBox& i) { return mix (mix (mix (std::size_t (i.id), i.bounds.x), i.bounds.y), i.bounds.width); }
void extend (Extent& e, const HitBox& i) // a selected element fills and outlines its box
{
    e.add (i.bounds.x - 0.2, i.bounds.y - 0.2, i.bounds.x + i.bounds.width + 0.2, i.bounds.y + i.bounds.height + 0.2);
}

/** Adds the items that are in only one of the lists (counted as multisets: the same item moved to another
    place in the drawing order counts as kept, since kept systems shift in the lists as a whole). */
template <typename Item>
void addDifferences (const std::vector<Item>& before, const std::vector<Item>& after, Extent& extent)
{
    // Equal runs at the start and end are skipped first, so a small edit hashes few items. From A
    // B C D to A X C D, only B and X are left to match.
    std::size_t first = 0;
    while (first < before.size() && first < after.size() && before[first] == after[first])
        ++first;
    auto endBefore = before.size();
    auto endAfter = after.size();
    // Stopping at first keeps the common end from overlapping the common start when an item
    // repeats, as from A A to A A A.
    while (endBefore > first && endAfter > first && before[endBefore - 1] == after[endAfter - 1])
    {
        --endBefore;
        --endAfter;
    }
    std::unordered_multimap<std::size_t, std::size_t> unmatched;
    unmatched.reserve (endBefore - first);
    for (auto i = first; i < endBefore; ++i)
        unmatched.emplace (hashOf (before[i]), i);
    for (auto i = first; i < endAfter; ++i)
    {
        auto [from, to] = unmatched.equal_range (hashOf (after[i]));
        while (from != to && ! (before[from->second] == after[i]))
            ++from;
        // Each match uses up one entry. Of two identical items before and one after, the second
        // stays unmatched and is added below as removed.
        if (from != to)
            unmatched.erase (from);
        else
            extend (extent, after[i]);
    }
    for (const auto& [hash, i] : unmatched)
        extend (extent, before[i]);
}

/** Where two layouts of one page draw differently; nothing when they draw the same. */
std::optional<Rect> differenceOf (const LayoutPage& before, const LayoutPage& after)
{
    Extent extent;
    addDifferences (before.lines, after.lines, extent);
    addDifferences (before.polygons, after.polygons, extent);
    addDifferences (before.curves, after.curves, extent);
    addDifferences (before.glyphs, after.glyphs, extent);
    addDifferences (before.texts, after.texts, extent);
    addDifferences (before.hitBoxes, after.hitBoxes, extent);
    // No item was added to the extent, so the page needs no repainting. Otherwise the edges become
    // a position and a size.
    if (extent.empty())
        return std::nullopt;
    return Rect { extent.left, extent.top, extent.right - extent.left, extent.bottom - extent.top };
}

} // namespace

struct LayoutCache::State
{
    // True only between a completed update and the start of the next, so an update cut short by an
    // exception makes the following one start afresh.
    bool valid = false;
    ScoreShape shape;
    std::vector<std::string> measures; // every staff's measure as MeasureBytes, one row of slots per measure; empty: none
    // The keys of the last update, which the next one compares row by row before replacing them.
    // Empty until the first update has checked its measures.
    std::optional<KeyTable> keys;
    NaturalsTable naturals;
    // Its used column points into base and opening, so those two must not be resized between
    // planSystems and the last use of the filler.
    MetricsColumns metrics;
    std::vector<SystemPlan> plans;
    std::vector<SystemPlace> places;
    // Compared with the running state to decide whether a system may be kept. The entry after a
    // kept system also supplies the state to go on with, which saves laying it out.
    std::vector<FillState> entries; // what each system starts from, one more for after the last
    std::vector<BrokenHalves> halves; // what each system adds to the pages of earlier systems
    ScoreLayout layout;

    // Kept from update to update (and across scores), so that a keystroke starts no threads.
    std::unique_ptr<WorkerTeam> team;
    WorkerTeam alone { 1 };

    // Reuses the kept team when its size fits and otherwise replaces it. A request for one thread
    // leaves the larger team alone, so the next large update finds it still there.
    WorkerTeam& teamOf (std::size_t threads)
    {
        if (threads <= 1)
            return alone;
        if (team == nullptr || team->size() != threads)
            team = std::make_unique<WorkerTeam> (threads);
        return *team;
    }
};

LayoutCache::LayoutCache() : state (std::make_unique<State>()) {}
LayoutCache::~LayoutCache() = default;
LayoutCache::LayoutCache (LayoutCache&&) noexcept = default;
LayoutCache& LayoutCache::operator= (LayoutCache&&) noexcept = default;

void LayoutCache::clear() { state = std::make_unique<State>(); }

const ScoreLayout& LayoutCache::update (const SmuflFontMetadata& font, const Score& score, const LayoutOptions& options)
{
    // A cache that was moved from has no state; this makes it usable again.
    if (state == nullptr)
        state = std::make_unique<State>();
    const bool wasValid = state->valid;
    // Set again only at the end. From here on the stored tables are partly old and partly new, and
    // must not be trusted if something throws.
    state->valid = false;
    ++stats.updates;
    changes = {};

    // Without parts there are no slots to compare. The state made by clear() is not valid, so the
    // next update starts afresh. The returned reference lives in the state, here as below, until
    // the next update or clear.
    if (score.parts.empty())
    {
        ++stats.fromScratch;
        clear();
        state->layout = layoutScore (font, score, options);
        return state->layout;
    }

    auto shape = shapeOf (font, score, options);
    const bool fresh = ! wasValid || ! (shape == state->shape);
    if (fresh)
    {
        ++stats.fromScratch;
        // The threads outlive the reset; everything else is dropped, so the old column count
        // becomes 0 and all measures count as changed.
        auto team = std::move (state->team);
        state = std::make_unique<State>();
        state->team = std::move (team);
        state->shape = std::move (shape);
    }
    auto& st = *state;

    const auto n = score.measureCount();
    const auto table = buildStaffTable (score, options);
    const auto slots = table.slots.size();
    KeyTable keys (score, n, slots);
    // Must be read before the resizes below; it tells which columns have anything to be compared
    // with.
    const auto oldCount = st.metrics.base.size();

    // Which measures changed: content, or the key in effect in any staff. Columns are independent, and
    // comparing a long score measure by measure waits on memory, so the columns are shared among threads.
    std::vector<char> dirtyMeasure (n, 1);
    std::vector<char> timeMoved (n, 0); // a time signature came, went or changed: later systems may start in another time
    // Measures are rows, so a change in their number leaves the rows before it where they were.
    // This holds because the slot count is part of the shape and cannot differ here.
    st.measures.resize (n * slots);
    st.naturals.resize (n, slots);
    st.metrics.base.resize (n);
    st.metrics.opening.resize (n);
    const auto checkColumn = [&] (std::size_t j, std::string& bytes) {
        // A key signature reaches past its own measure: changing it in measure 3 also makes the
        // later measures dirty, up to the next signature, although their bytes are the same. The
        // old keys are read only below oldCount, where they exist.
        bool dirty = j >= oldCount || ! std::ranges::equal (keys.row (j), st.keys->row (j));
        bool timeChanged = j >= oldCount;
        std::size_t i = 0;
        for (const auto& part : score.parts)
            for (const auto& staff : part.staves)
            {
                auto& kept = st.measures[j * slots + i++];
                if (j >= staff.measures.size())
                {
                    dirty = dirty || ! kept.empty();
                    timeChanged = timeChanged || ! kept.empty();
                    // Swapping with a new string also gives the memory back, which clear() would
                    // not.
                    std::string().swap (kept);
                    continue;
                }
                // The writer is a temporary, so it is destroyed at the end of this statement and
                // bytes has its true length when compared.
                MeasureBytes (bytes).measure (staff.measures[j]);
                if (bytes != kept)
                {
                    timeChanged = timeChanged || kept.empty() || timeOfBytes (kept) != staff.measures[j].timeSignature;
                    // Copied rather than moved so that bytes keeps its capacity for the next
                    // measure, while the kept string takes just the room it needs.
                    kept.assign (bytes);
                    kept.shrink_to_fit();
                    dirty = true;
                }
            }
        // Threads write neighbouring elements here at the same time, which is fine for char;
        // vector<bool> packs several into one byte and would make that a data race.
        dirtyMeasure[j] = dirty ? 1 : 0;
        timeMoved[j] = timeChanged ? 1 : 0;
        if (dirty)
        {
            // Naturals come first because the metrics read their row. The opening metrics are
            // merely dropped; planSystems computes them again if the measure begins a system.
            st.naturals.recompute (score, j, keys);
            st.metrics.base[j] = st.metrics.computeBase (score, j, options, keys, st.naturals);
            st.metrics.opening[j].reset();
        }
    };
    // Rounded up, so the last piece may be short: 100 columns make 7 pieces, the last one covering
    // 96 to 99.
    constexpr std::size_t columnsPerPiece = 16;
    auto& team = st.teamOf (layoutThreadsFor (n * slots));
    team.run ((n + columnsPerPiece - 1) / columnsPerPiece, [&] (std::size_t piece) {
        std::string bytes;
        for (auto j = piece * columnsPerPiece; j < std::min (n, (piece + 1) * columnsPerPiece); ++j)
            checkColumn (j, bytes);
    });
    // Only now may the old keys go, since the columns above compared against them.
    st.keys = std::move (keys);

    const double indent = indentOf (score);
    auto plans = planSystems (score, options, indent, st.metrics, *st.keys, st.naturals);
    double headerEnd = 0.0;
    auto places = placeSystems (score, options, table.systemHeight, plans.size(), headerEnd);
    const auto systemCount = plans.size();
    // planSystems returns at least one system, even for a score without measures, so back() and
    // front() are valid.
    const auto pageCount = places.back().page + 1;
    const auto oldSystems = st.plans.size();

    PageFiller filler { score, options, font.engravingDefaults, NoteMetrics::fromFont (font), table, st.metrics.used, st.naturals, {} };
    const bool galley = options.viewMode == ViewMode::Galley;
    // In galley view the one page is as wide as its single system with indent and margins, instead
    // of the set page width.
    const double firstWidth = galley ? indent + options.marginLeft + plans.front().width + options.marginRight : options.pageWidth;
    const auto newPage = [&] (std::size_t index) { return makeLayoutPage (index, index == 0 ? firstWidth : options.pageWidth, options.pageHeight); };

    // Systems: a system is kept when its plan, place, measures and what it starts from are as before.
    const auto cleanInPlace = [&] (std::size_t k) {
        // Says nothing about the state carried in; that is known only once the systems before have
        // been gone through, so the loop below checks it separately.
        const auto& plan = plans[k];
        return k < oldSystems && samePlan (plan, st.plans[k]) && places[k] == st.places[k]
               && std::none_of (dirtyMeasure.begin() + std::ptrdiff_t (plan.firstMeasure),
                                dirtyMeasure.begin() + std::ptrdiff_t (plan.endMeasure), [] (char d) { return d != 0; });
    };

    // When many systems change, laying them out one after another costs more than all of them on threads.
    const bool timesMoved = std::ranges::any_of (timeMoved, [] (char moved) { return moved != 0; });
    if (fillThreadsFor (n * slots, slots) > 1 && team.size() > 1 && manySystemsChange (score, plans, st.entries, timesMoved, cleanInPlace))
    {
        filler.state = FillState { std::vector<Rational> (slots, Rational (1)) };
        auto filled = fillPagesOnThreads (filler, plans, places, firstWidth, team);
        stats.systemsLaidOut += systemCount;
        st.layout.viewMode = options.viewMode;
        st.layout.pages = std::move (filled.pages);
        st.plans = std::move (plans);
        st.places = std::move (places);
        // The threaded path stores the same four things as the path below, so the next update can
        // go back to keeping systems one by one.
        st.entries = std::move (filled.entries);
        st.halves = std::move (filled.halves);
        st.valid = true;
        return st.layout;
    }

    std::vector<bool> dirtyPage (pageCount, false);
    // Halves are stored with the page they are drawn on. Those of the last update may name pages
    // that no longer exist, which are skipped.
    const auto markPages = [&] (const BrokenHalves& halves) {
        for (const auto& half : halves)
            if (half.first < pageCount)
                dirtyPage[half.first] = true;
    };
    std::vector<FillState> entries (systemCount + 1);
    std::vector<BrokenHalves> halves;
    halves.resize (systemCount);
    std::vector<std::optional<LayoutPage>> laidOut (systemCount);
    FillState current { std::vector<Rational> (slots, Rational (1)) };
    for (std::size_t k = 0; k < systemCount; ++k)
    {
        const auto& plan = plans[k];
        // The order matters: cleanInPlace is false for systems beyond the old ones, which have no
        // stored entry to compare.
        const bool kept = cleanInPlace (k) && current == st.entries[k];
        if (kept)
        {
            ++stats.systemsKept;
            entries[k] = std::move (current);
            // Copied, not moved, because the next round compares current with this same stored
            // entry.
            current = st.entries[k + 1];
            halves[k] = std::move (st.halves[k]);
            continue;
        }
        ++stats.systemsLaidOut;
        entries[k] = current;
        filler.state = std::move (current);
        auto page = newPage (places[k].page);
        filler.addSystem (page, k, plan, places[k].y);
        // Halves are taken out before pruning, since prune keeps ties that still hold some. The
        // state then has the form of the stored entries, and equal states compare equal.
        halves[k] = filler.takeBrokenHalves();
        filler.state.prune();
        current = std::move (filler.state);
        laidOut[k] = std::move (page);
        dirtyPage[places[k].page] = true;
        markPages (halves[k]);
        // The old halves count too: a tie that no longer breaks has to disappear from the earlier
        // page it was drawn on.
        if (k < oldSystems)
            markPages (st.halves[k]);
    }
    entries[systemCount] = std::move (current);
    for (auto k = systemCount; k < oldSystems; ++k)
        markPages (st.halves[k]);
    // With an unchanged shape, system k sits where it did before, as places depend on options,
    // title and staff layout. Systems dropped from the end can therefore have left a gap only on
    // the new last page, or were on pages that are gone.
    if (systemCount < oldSystems)
        dirtyPage[places.back().page] = true;

    // Pages: kept unless a system on them or a broken tie drawn on them changed.
    auto& old = st.layout.pages;
    std::vector<LayoutPage> pages;
    pages.reserve (pageCount);
    std::size_t k = 0;
    for (std::size_t p = 0; p < pageCount; ++p)
    {
        const auto first = k;
        // Page numbers do not decrease along the systems, so one pass over them serves all pages.
        while (k < systemCount && places[k].page == p)
            ++k;
        if (! fresh && p < old.size() && ! dirtyPage[p])
        {
            pages.push_back (std::move (old[p]));
            continue;
        }
        auto page = newPage (p);
        if (p == 0)
        {
            double y = options.marginTop;
            addHeader (score, options, page, y);
        }
        for (auto s = first; s < k; ++s)
        {
            if (laidOut[s])
                append (page, std::move (*laidOut[s]));
            else
            {
                // Kept, but on a page that is drawn anew.
                --stats.systemsKept;
                ++stats.systemsLaidOut;
                // Starts again from the recorded entry. The halves this produces stay in the
                // filler and are overwritten with its state; those already in halves[s] are drawn
                // instead.
                filler.state = entries[s];
                filler.addSystem (page, s, plans[s], places[s].y);
            }
            for (const auto& [target, half] : halves[s])
                if (target == p)
                    page.curves.push_back (half);
            page.height = std::max (page.height, places[s].y + table.systemHeight + options.marginBottom);
        }
        // The first half of a broken tie comes from a later system, possibly on a later page.
        // Adding these last, in system order, gives the same drawing order as laying out from the
        // start.
        for (auto s = k; s < systemCount; ++s)
            for (const auto& [target, half] : halves[s])
                if (target == p)
                    page.curves.push_back (half);
        // Reached only for pages that were not kept, so old[p] still has its items. A page beyond
        // the old ones has nothing to be compared with.
        if (! fresh && p < old.size())
            if (const auto area = differenceOf (old[p], page))
                changes.areas.push_back ({ p, *area });
        pages.push_back (std::move (page));
    }
    changes.everything = fresh;

    st.layout.viewMode = options.viewMode;
    st.layout.pages = std::move (pages);
    st.plans = std::move (plans);
    st.places = std::move (places);
    st.entries = std::move (entries);
    st.halves = std::move (halves);
    st.valid = true;
    return st.layout;
}

} // namespace vl::engraving
