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

} // namespace vl::test
