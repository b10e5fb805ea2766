// The screen render context on a real image, and the engraving typeface from good and bad files.

#include "CanvasFixtures.h"
#include "support/TempFolder.h"

#include <vl/ui/JuceRenderContext.h>

#include <vl/engraving/PackedColour.h>

#include <algorithm>
#include <fstream>
#include <optional>

// Draws single shapes through the render context into small white images and measures the pixels,
// so positions, sizes and colours are checked as they land on screen. Coordinates go in as staff
// spaces and come out as pixels: offset + spaces x scale x zoom. whiteImage and inkBox work as a
// pair for the glyph checks, one giving a bright ground and the other the extent of what is dark
// on it. The typeface tests compare the loaded font with what fontTools reads in a child process,
// then try damaged files and look at a whole canvas painted without a typeface.
VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace {

using vl::engraving::packColour;
using vl::testing::pixelIs;

const auto black = packColour(0, 0, 0);
const auto red = packColour(255, 0, 0);

// The fill matters: a freshly cleared ARGB image is transparent black, which inkBox would take for
// ink.
juce::Image whiteImage(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    return image;
}

// The box of pixels darker than mid grey, or none.
std::optional<juce::Rectangle<int>> inkBox(const juce::Image& image)
{
    std::optional<juce::Rectangle<int>> box;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < 0.5f)
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                // The first dark pixel starts the box and later ones widen it: pixels (3, 4) and
                // (6, 5) give x 3, y 4, 4 wide and 2 high.
                box = box ? box->getUnion(pixel) : pixel;
            }
    return box;
}

std::string readWholeFile(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty string and no error, so callers have to look at
    // the size themselves.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Asks a second font reader for the height per em, so the expected value does not come from the
// code under test. The descent is normally negative, so subtracting it adds the two parts: 800 and
// -200 at 1000 units give 1.0. The result is -1 when python cannot start or exits with an error,
// for instance without fontTools, and 0 when the output is no number; the caller accepts positive
// values only.
double fontToolsHeightPerEm(const std::filesystem::path& font)
{
    juce::ChildProcess python;
    const juce::StringArray command { "/usr/bin/python3", "-c",
                                      "import sys\n"
                                      "from fontTools.ttLib import TTFont\n"
                                      "f = TTFont(sys.argv[1])\n"
                                      "print((f['hhea'].ascent - f['hhea'].descent) / f['head'].unitsPerEm)\n",
                                      juce::String(font.string()) };
    if (!python.start(command, juce::ChildProcess::wantStdOut))
        return -1.0;
    // The output is read to its end before the wait, because a child whose pipe is full would
    // block. The exit code is asked for last, once the process has ended.
    const auto output = python.readAllProcessOutput();
    python.waitForProcessToFinish(20000);
    if (python.getExitCode() != 0)
        return -1.0;
    return output.trim().getDoubleValue();
}

} // namespace

TEST(JuceColour, TakesRedFromTheLowBitsAndAlphaFromTheTop)
{
    // Read from the top byte down this is alpha 80, blue 33, green 22 and red 11. Four different
    // bytes make a swap of two channels show.
    const auto c = vl::ui::toJuceColour(0x80332211u);
    EXPECT_EQ(c.getRed(), 0x11);
    EXPECT_EQ(c.getGreen(), 0x22);
    EXPECT_EQ(c.getBlue(), 0x33);
    EXPECT_EQ(c.getAlpha(), 0x80);
}

TEST(JuceRenderContext, BlackNoteheadHasItsFontBoxAtTheLayoutSize)
{
    // The font's metadata gives the box in staff spaces with y upwards, so north-east minus
    // south-west is positive both ways. Times 6.5 pixels per space and the zoom, it is the
    // expected ink.
    const auto& box = vl::test::bravuraMetadata().glyphBBoxes.at("noteheadBlack");
    const double boxWidth = box.bBoxNE.x - box.bBoxSW.x;
    const double boxHeight = box.bBoxNE.y - box.bBoxSW.y;
    for (const double zoom : { 1.0, 2.0, 4.0 })
    {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        auto image = whiteImage(256, 256);
        {
            // The inner block ends the context and then the Graphics, in reverse order of
            // declaration, before inkBox reads the image.
            juce::Graphics g(image);
            vl::ui::JuceRenderContext context(g, vl::test::bravuraTypeface(), { 0.0f, 0.0f }, 6.5, zoom);
            context.drawGlyph(0xE0A4, { 2.0, 5.0 }, 4.0, black);
        }
        const auto ink = inkBox(image);
        ASSERT_TRUE(ink.has_value()) << "the notehead drew nothing";
        // The tolerance is one pixel at zoom 1 and four at zoom 4. That of the ratio below stays
        // the same, so a glyph stretched in one direction is still noticed at a high zoom.
        EXPECT_NEAR(ink->getWidth(), boxWidth * 6.5 * zoom, 1.0 * zoom);
        EXPECT_NEAR(ink->getHeight(), boxHeight * 6.5 * zoom, 1.0 * zoom);
        EXPECT_NEAR(double(ink->getWidth()) / ink->getHeight(), boxWidth / boxHeight, 0.2);
        // The origin is the glyph's left edge on its baseline (the notehead's middle).
        EXPECT_NEAR(ink->getX(), 2.0 * 6.5 * zoom, 1.0 * zoom);
        EXPECT_NEAR(ink->getCentreY(), 5.0 * 6.5 * zoom, 1.0 * zoom);
    }
}

TEST(JuceRenderContext, WithoutTypefaceDrawsTheEllipse)
{
    auto image = whiteImage(40, 40);
    {
        juce::Graphics g(image);
        vl::ui::JuceRenderContext context(g, nullptr, { 0.0f, 0.0f }, 10.0, 1.0);
        // The origin is at pixel (10, 15). The ellipse starts r above it, at y 10, and measures
        // 2.2 r by 1.6 r.
        context.drawGlyph(0xE0A4, { 1.0, 1.5 }, 4.0, black);
    }
    // r = 5: an ellipse at (10, 10) of 11 by 8 pixels.
    const auto ink = inkBox(image);
    ASSERT_TRUE(ink.has_value());
    EXPECT_NEAR(ink->getX(), 10, 1);
    EXPECT_NEAR(ink->getY(), 10, 1);
    EXPECT_NEAR(ink->getWidth(), 11, 1);
    EXPECT_NEAR(ink->getHeight(), 8, 1);
}

TEST(JuceRenderContext, EdgeCasesOfTheDrawingOperations)
{
    // A polygon of two points draws nothing and leaves the colour as it was.
    {
        auto image = whiteImage(20, 20);
        juce::Graphics g(image);
        g.setColour(juce::Colours::blue);
        vl::ui::JuceRenderContext context(g, nullptr, { 0.0f, 0.0f }, 10.0, 1.0);
        context.fillPolygon({ { 0.0, 0.0 }, { 2.0, 2.0 } }, red);
        // The two points are (0, 0) and (20, 20) in pixels, so even a thin stroke between them
        // would show at (10, 10).
        EXPECT_TRUE(pixelIs(image, 10, 10, juce::Colours::white));
        // Fills with the colour the Graphics holds now: blue means that the refused polygon did
        // not set red first.
        g.fillRect(0, 0, 1, 1);
        EXPECT_TRUE(pixelIs(image, 0, 0, juce::Colours::blue));
        context.fillPolygon({ { 0.0, 0.0 }, { 2.0, 0.0 }, { 0.0, 2.0 } }, red);
        EXPECT_TRUE(pixelIs(image, 3, 3, juce::Colours::red));
    }
    // A line of width 0 is half a pixel thick: the row it crosses is half covered.
    {
        auto image = whiteImage(20, 20);
        {
            juce::Graphics g(image);
            vl::ui::JuceRenderContext context(g, nullptr, { 0.0f, 0.0f }, 10.0, 1.0);
            // y = 1.05 is 10.5 in pixels, and a thickness of 0.5 covers 10.25 to 10.75, all inside
            // row 10. Black over half of a white pixel gives a brightness near 0.5.
            context.drawLine({ 0.2, 1.05 }, { 1.8, 1.05 }, 0.0, black);
        }
        const auto crossed = image.getPixelAt(10, 10).getBrightness();
        EXPECT_GT(crossed, 0.3f);
        EXPECT_LT(crossed, 0.7f);
        EXPECT_TRUE(pixelIs(image, 10, 9, juce::Colours::white));
        EXPECT_TRUE(pixelIs(image, 10, 11, juce::Colours::white));
    }
    // A clip rectangle's position is rounded down and its size up; popClip lifts it.
    {
        auto image = whiteImage(20, 20);
        {
            juce::Graphics g(image);
            vl::ui::JuceRenderContext context(g, nullptr, { 0.0f, 0.0f }, 1.0, 1.0);
            // (2.6, 3.2) becomes (2, 3) and 4.1 by 2.2 becomes 5 by 3. The black rectangle is as
            // large as the image, so what turns black is the clip itself.
            context.pushClip({ 2.6, 3.2, 4.1, 2.2 });
            context.drawRect({ 0.0, 0.0, 20.0, 20.0 }, 0.0, black, true);
            context.popClip();
            context.popClip(); // one too many: nothing happens
            // Lies outside the former clip, so red here shows that the clip is gone and that the
            // surplus popClip did no harm. The scan below stops at 14 to keep clear of it.
            context.drawRect({ 15.0, 15.0, 2.0, 2.0 }, 0.0, red, true);
        }
        const juce::Rectangle<int> clip(2, 3, 5, 3);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 14; ++x)
                EXPECT_TRUE(pixelIs(image, x, y, clip.contains(x, y) ? juce::Colours::black : juce::Colours::white))
                    << x << ", " << y;
        EXPECT_TRUE(pixelIs(image, 16, 16, juce::Colours::red));
    }
}

TEST(JuceRenderContext, MapsThroughScaleZoomAndOffset)
{
    auto image = whiteImage(60, 60);
    {
        juce::Graphics g(image);
        vl::ui::JuceRenderContext context(g, nullptr, { 10.0f, 20.0f }, 4.0, 2.0);
        context.drawRect({ 1.0, 1.0, 2.0, 1.0 }, 0.0, packColour(0, 255, 0, 128), true);
    }
    // (1, 1) becomes (18, 28); the size is 16 by 8; alpha 128 of green over white.
    EXPECT_TRUE(pixelIs(image, 18, 28, juce::Colour(127, 255, 127), 2));
    // The last covered pixel: 18 + 16 - 1 = 33 and 28 + 8 - 1 = 35. The three points after it lie
    // one pixel beyond the left, right and bottom edges.
    EXPECT_TRUE(pixelIs(image, 33, 35, juce::Colour(127, 255, 127), 2));
    EXPECT_TRUE(pixelIs(image, 17, 28, juce::Colours::white));
    EXPECT_TRUE(pixelIs(image, 34, 35, juce::Colours::white));
    EXPECT_TRUE(pixelIs(image, 18, 36, juce::Colours::white));
}

TEST(EngravingTypeface, HeightPerEmIsTheFontsOwnAsFontToolsReadsIt)
{
    const auto file = vl::test::fontFolder() / "Bravura.otf";
    const auto typeface = vl::test::bravuraTypeface();
    ASSERT_NE(typeface, nullptr);
    const auto* engraving = dynamic_cast<const vl::ui::EngravingTypeface*>(typeface.get());
    ASSERT_NE(engraving, nullptr);
    const double expected = fontToolsHeightPerEm(file);
    ASSERT_GT(expected, 0.0) << "fontTools could not read " << file;
    EXPECT_NEAR(engraving->getHeightPerEm(), expected, 1e-6);
    // JUCE measures a font's height as ascent plus descent and not as the em, so the em size is
    // multiplied by the height per em. 26 is four staff spaces of 6.5 pixels.
    EXPECT_FLOAT_EQ(vl::ui::fontHeightForEm(typeface.get(), 26.0), (float) (26.0 * expected));
}

TEST(EngravingTypeface, UnusableFontFilesGiveNoTypefaceAndTheCanvasStillPaints)
{
    vl::test::TempFolder folder;
    const auto bravura = readWholeFile(vl::test::fontFolder() / "Bravura.otf");
    // Without the real font the truncated cases would have nothing to cut and would only repeat
    // the empty one.
    ASSERT_GT(bravura.size(), 10000u);
    struct Case
    {
        const char* name;
        std::optional<std::string> bytes; // none: the file does not exist
    };
    const std::string textFont = readWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const std::vector<Case> cases {
        { "missing", std::nullopt },
        { "empty", std::string() },
        { "truncated header", bravura.substr(0, 1000) },
        { "truncated half", bravura.substr(0, bravura.size() / 2) },
        { "not a font", std::string("this is not a font, only some text\n") },
        { "a font without SMuFL glyphs", textFont },
    };
    auto document = vl::test::pianoDocument();
    vl::test::addNote(*document, "B4");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto path = folder / (std::string(c.name) + ".otf");
        if (c.bytes)
            writeFile(path, *c.bytes);
        // This case needs a font installed on the system. Without it the case is skipped, as its
        // bytes would be those of the empty file again.
        if (std::string(c.name) == "a font without SMuFL glyphs" && textFont.empty())
            continue;
        const auto typeface = vl::ui::loadTypefaceFromFile(path);
        EXPECT_EQ(typeface, nullptr);

        vl::test::CanvasRig rig(document.get(), typeface);
        const auto image = vl::testing::snapshot(rig.canvas);
        EXPECT_TRUE(pixelIs(image, 2, 2, juce::Colour(30, 34, 43)));
        EXPECT_TRUE(rig.failures.empty());
        // The notehead is the stand-in ellipse: r = 3.25 px, 7.15 by 5.2 px, its top r above the origin.
        const auto& page = rig.canvas.currentLayout().pages.at(0);
        const auto notehead = std::find_if(page.glyphs.begin(), page.glyphs.end(),
                                           [](const auto& glyph) { return glyph.codePoint == 0xE0A4; });
        ASSERT_NE(notehead, page.glyphs.end());
        // The middle of the ellipse in staff spaces: it is 7.15 / 6.5 = 1.1 wide, so 0.55 to the
        // right, and reaches from 0.5 above the origin to 0.3 below, so 0.1 above.
        const auto centre = rig.screenOf(0, notehead->position.x + 0.55, notehead->position.y - 0.1);
        EXPECT_LT(image.getPixelAt((int) centre.x, (int) centre.y).getBrightness(), 0.3f);
        const auto beside = rig.screenOf(0, notehead->position.x - 0.6, notehead->position.y - 0.1);
        EXPECT_GT(image.getPixelAt((int) beside.x, (int) beside.y).getBrightness(), 0.8f);
    }
}
