// The faces text is drawn with: every font is DejaVu Sans (regular, bold, oblique or both) at
// a pixel size, opened once and kept in a small cache. Built without SDL2_ttf, faces have
// fixed metrics (an advance of half the cell per character) and draw no ink. Private to the
// host layer; GDI's fonts (gdi.cpp) are made from these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// What a font asks for: a positive height is the cell's (ascent and descent), a negative one
// the characters' (the em); 0 takes the default. Weights from 600 up are bold.
struct FontRequest {
    int Height = 0;
    bool Bold = false;
    bool Italic = false;
};

class FontFace;

// The face for the request; null when no font file can be opened, with the reason in error
// (the same text is written to stderr once).
std::shared_ptr<FontFace> FontFaceFor(const FontRequest& request, std::string* error);

// Ink of a line of text: one byte per pixel, 1 where the glyphs have ink; rows top-down, the
// cell's height.
struct TextInk {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
};

// The cell's height in pixels.
int FontCellHeight(FontFace& face);
// Width and height of the line as the face lays it out; false when it cannot.
bool FontTextSize(FontFace& face, std::u16string_view text, int* width, int* height);
// The ink of the line (an empty line has none and the cell's height); false when it cannot be
// drawn.
bool FontTextInk(FontFace& face, std::u16string_view text, TextInk* ink);

// For tests: the folder of the font files (null: the system's), and the cache emptied.
void FontSetFolderForTest(const char* folder);

}  // namespace host
