#pragma once
// Runs the PDF and SVG tools no one here wrote (qpdf, pdfinfo, pdftoppm, xmllint, rsvg-convert,
// ImageMagick) on exported files and reports what they found as gtest failures.

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vl::test
{

struct ToolResult
{
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readText (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quoted (const std::filesystem::path& path) { return "'" + path.string() + "'"; }

/** command runs in sh; its stdout and stderr are collected through files in folder. */
inline ToolResult runTool (const std::string& command, const TempFolder& folder)
{
    const auto out = folder / "tool.out";
    const auto err = folder / "tool.err";
    ToolResult result;
    result.status = runCommand ("(" + command + ") >" + quoted (out) + " 2>" + quoted (err));
    result.out = readText (out);
    result.err = readText (err);
    return result;
}

inline bool haveTools (std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (runCommand (std::string ("command -v ") + name + " >/dev/null 2>&1") != 0)
            return false;
    return true;
}

/** Mean brightness 0 (black) ... 1 (white) of an image, or -1 when ImageMagick cannot read it. */
inline double imageMean (const std::filesystem::path& png, const TempFolder& folder)
{
    const auto result = runTool ("convert " + quoted (png) + " -colorspace Gray -format '%[fx:mean]' info:", folder);
    if (result.status != 0 || result.out.empty())
        return -1.0;
    return std::stod (result.out);
}

/** A fontconfig setup that sees the system's fonts and the repository's Bravura. */
inline std::filesystem::path writeFontConfig (const TempFolder& folder)
{
    const auto file = folder / "fonts.conf";
    std::ofstream out (file);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        << "  <dir>" << (std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts").string() << "</dir>\n"
        << "  <cachedir>" << (folder / "fontcache").string() << "</cachedir>\n</fontconfig>\n";
    return file;
}

/** qpdf finds the structure sound, pdfinfo reads version 1.4 and pageCount pages, pdftoppm renders
    every page without a word on stderr, and the first page is not blank. */
inline void expectPdfPassesTools (const std::filesystem::path& pdf, int pageCount, const TempFolder& folder)
{
    const auto qpdf = runTool ("qpdf --check " + quoted (pdf), folder);
    EXPECT_EQ (qpdf.status, 0) << qpdf.out << qpdf.err;

    const auto info = runTool ("pdfinfo " + quoted (pdf), folder);
    EXPECT_EQ (info.status, 0) << info.err;
    EXPECT_TRUE (std::regex_search (info.out, std::regex ("\nPDF version: +1\\.4\n"))) << info.out;
    EXPECT_TRUE (std::regex_search (info.out, std::regex ("\nPages: +" + std::to_string (pageCount) + "\n"))) << info.out;

    const auto renderFolder = folder / "pages";
    std::filesystem::create_directories (renderFolder);
    const auto render = runTool ("pdftoppm -png -r 36 " + quoted (pdf) + " " + quoted (renderFolder / "page"), folder);
    EXPECT_EQ (render.status, 0);
    EXPECT_EQ (render.err, "");

    int rendered = 0;
    std::filesystem::path first;
    for (const auto& entry : std::filesystem::directory_iterator (renderFolder))
        if (entry.path().extension() == ".png")
        {
            ++rendered;
            if (first.empty() || entry.path() < first)
                first = entry.path();
        }
    EXPECT_EQ (rendered, pageCount);
    if (! first.empty())
    {
        const double mean = imageMean (first, folder);
        EXPECT_GT (mean, 0.0);
        EXPECT_LT (mean, 0.999) << "the first page rendered blank";
    }
}

/** xmllint finds the document well-formed and rsvg-convert, with Bravura visible to fontconfig,
    renders it to png, which is not blank. */
inline void expectSvgPassesTools (const std::filesystem::path& svg, const std::filesystem::path& png,
                                  const TempFolder& folder)
{
    const auto lint = runTool ("xmllint --noout " + quoted (svg), folder);
    EXPECT_EQ (lint.status, 0) << lint.err;
    EXPECT_EQ (lint.err, "");

    const auto fontConfig = writeFontConfig (folder);
    const auto render = runTool ("FONTCONFIG_FILE=" + quoted (fontConfig) + " rsvg-convert -o " + quoted (png) + " "
                                     + quoted (svg),
                                 folder);
    EXPECT_EQ (render.status, 0) << render.err;
    EXPECT_EQ (render.err, "");
    const double mean = imageMean (png, folder);
    EXPECT_GT (mean, 0.0) << "no readable png";
    EXPECT_LT (mean, 0.999) << "the page rendered blank";
}

/** pdffonts reads the file without a word on stderr and lists Helvetica and, when musicFont, one Type 3 font. */
inline void expectPdfFontsClean (const std::filesystem::path& pdf, bool musicFont, const TempFolder& folder)
{
    const auto fonts = runTool ("pdffonts " + quoted (pdf), folder);
    EXPECT_EQ (fonts.status, 0) << fonts.err;
    EXPECT_EQ (fonts.err, "");
    EXPECT_TRUE (std::regex_search (fonts.out, std::regex ("\nHelvetica +Type 1 "))) << fonts.out;
    EXPECT_EQ (std::regex_search (fonts.out, std::regex ("\n\\[none\\] +Type 3 "))
                   || std::regex_search (fonts.out, std::regex ("\n\\S* +Type 3 ")),
               musicFont)
        << fonts.out;
}

/** A page of a PDF rendered by pdftoppm to exactly width x height pixels. */
inline std::filesystem::path renderPdfPage (const std::filesystem::path& pdf, int page, int width, int height,
                                            const std::filesystem::path& pngWithoutExtension, const TempFolder& folder)
{
    const auto n = std::to_string (page);
    const auto render = runTool ("pdftoppm -png -singlefile -f " + n + " -l " + n + " -scale-to-x " + std::to_string (width)
                                     + " -scale-to-y " + std::to_string (height) + " " + quoted (pdf) + " " + quoted (pngWithoutExtension),
                                 folder);
    EXPECT_EQ (render.status, 0) << render.err;
    EXPECT_EQ (render.err, "");
    return pngWithoutExtension.string() + ".png";
}

/** An SVG rendered by rsvg-convert with Bravura visible to fontconfig. */
inline void renderSvg (const std::filesystem::path& svg, const std::filesystem::path& png, const TempFolder& folder)
{
    const auto fontConfig = writeFontConfig (folder);
    const auto render = runTool ("FONTCONFIG_FILE=" + quoted (fontConfig) + " rsvg-convert -o " + quoted (png) + " " + quoted (svg), folder);
    EXPECT_EQ (render.status, 0) << render.err;
    EXPECT_EQ (render.err, "");
}

/** How far two pictures of one size differ, 0 (the same) ... 1: the share of pixels whose grey levels differ
    by more than a quarter of the range after a blur of 1.5 pixels, which forgives anti-aliasing, hinting and
    the rasterisers' ways with hairlines. -1 when ImageMagick fails. */
inline double pictureDifference (const std::filesystem::path& a, const std::filesystem::path& b, const TempFolder& folder)
{
    const auto prepared = [&] (const std::filesystem::path& png, const char* name) {
        const auto out = folder / name;
        const auto blur = runTool ("convert " + quoted (png) + " -colorspace Gray -blur 0x1.5 " + quoted (out), folder);
        EXPECT_EQ (blur.status, 0) << blur.err;
        return out;
    };
    const auto first = prepared (a, "compare-a.png");
    const auto second = prepared (b, "compare-b.png");
    const auto result = runTool ("compare -metric AE -fuzz 25% " + quoted (first) + " " + quoted (second) + " null:", folder);
    const auto size = runTool ("identify -format '%w %h' " + quoted (first), folder);
    // compare exits with 1 when the pictures differ at all and 2 when it fails.
    std::smatch count;
    std::smatch dimensions;
    if (result.status > 1 || ! std::regex_search (result.err, count, std::regex ("^([0-9]+)"))
        || ! std::regex_search (size.out, dimensions, std::regex ("^([0-9]+) ([0-9]+)")))
    {
        ADD_FAILURE() << "compare failed: " << result.err << size.err;
        return -1.0;
    }
    return std::stod (count[1].str()) / (std::stod (dimensions[1].str()) * std::stod (dimensions[2].str()));
}

} // namespace vl::test
