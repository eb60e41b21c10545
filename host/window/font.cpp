// Fonts: DejaVu Sans faces over SDL2_ttf (fixed metrics without it), cached by size and style.
#include "host/window/font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#ifdef NUVO_HAVE_SDL_TTF
#include <SDL_ttf.h>
#endif

namespace host {

namespace {

constexpr int kDefaultCell = 13;
// Heights beyond this are taken as this: glyph caches and drawn lines stay bounded.
constexpr int kMostHeight = 1024;
// Faces kept open; beyond this, one that no font holds any longer is closed.
constexpr size_t kMostFaces = 32;

// FreeType's faces are not to be used by two threads at once: every call on a face, and the
// library's start, is made under this lock.
std::recursive_mutex& FontMutex()
{
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

std::string& FontFolder()
{
    static std::string* const folder = new std::string("/usr/share/fonts/truetype/dejavu");
    return *folder;
}

using FaceKey = std::tuple<int, bool, bool>;

std::map<FaceKey, std::shared_ptr<FontFace>>& FaceCache()
{
    static auto* const cache = new std::map<FaceKey, std::shared_ptr<FontFace>>;
    return *cache;
}

}  // namespace

class FontFace {
public:
#ifdef NUVO_HAVE_SDL_TTF
    explicit FontFace(TTF_Font* font) : Font(font), Cell(TTF_FontHeight(font)) {}
    ~FontFace() { TTF_CloseFont(Font); }
    TTF_Font* const Font;
#else
    explicit FontFace(int cell) : Cell(cell) {}
#endif
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
    const int Cell;
};

namespace {

#ifdef NUVO_HAVE_SDL_TTF
// The line as the library takes it: UTF-16 code units, ended by a zero.
std::vector<Uint16> LibraryText(std::u16string_view text)
{
    std::vector<Uint16> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

// Opens the face; the caller holds the font lock.
std::shared_ptr<FontFace> OpenFace(int height, bool bold, bool italic, std::string* error)
{
    // One start of the library of our own, never ended: the starts and ends of other users
    // (they are counted) cannot close the faces kept here.
    static bool started = false;
    if (!started && TTF_Init() != 0) {
        *error = std::string("the font library does not start: ") + TTF_GetError();
        return nullptr;
    }
    started = true;
    static const char* const kFiles[2][2] = {{"DejaVuSans.ttf", "DejaVuSans-Oblique.ttf"},
                                             {"DejaVuSans-Bold.ttf", "DejaVuSans-BoldOblique.ttf"}};
    // A negative height is the em, which is the library's point size at its 72 dpi.
    const int start = height < 0 ? -height : std::max(1, height * 1000 / 1164);
    TTF_Font* font = TTF_OpenFont((FontFolder() + "/" + kFiles[bold][italic]).c_str(), start);
    int style = TTF_STYLE_NORMAL;
    if (!font && (bold || italic)) {
        // Without the styled file the regular face is made bold or slanted.
        font = TTF_OpenFont((FontFolder() + "/" + kFiles[0][0]).c_str(), start);
        style = (bold ? TTF_STYLE_BOLD : 0) | (italic ? TTF_STYLE_ITALIC : 0);
    }
    if (!font) {
        *error = "no font file " + FontFolder() + "/" + kFiles[0][0] +
                 " (the package fonts-dejavu-core): " + TTF_GetError();
        return nullptr;
    }
    TTF_SetFontStyle(font, style);
    if (height > 0) {
        // The largest size whose cell fits the height.
        int size = start;
        while (size > 1 && TTF_FontHeight(font) > height)
            TTF_SetFontSize(font, --size);
        while (true) {
            TTF_SetFontSize(font, size + 1);
            if (TTF_FontHeight(font) > height)
                break;
            size++;
        }
        TTF_SetFontSize(font, size);
    }
    return std::make_shared<FontFace>(font);
}
#else
std::shared_ptr<FontFace> OpenFace(int height, bool, bool, std::string*)
{
    return std::make_shared<FontFace>(height > 0 ? height : (-height * 7 + 5) / 6);
}
#endif

}  // namespace

std::shared_ptr<FontFace> FontFaceFor(const FontRequest& request, std::string* error)
{
    int height = request.Height == 0 ? kDefaultCell : request.Height;
    height = std::max(-kMostHeight, std::min(height, kMostHeight));
    const FaceKey key{height, request.Bold, request.Italic};
    std::lock_guard<std::recursive_mutex> lock(FontMutex());
    auto& cache = FaceCache();
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    std::string reason;
    std::shared_ptr<FontFace> face = OpenFace(height, request.Bold, request.Italic, &reason);
    if (!face) {
        static bool told = false;
        if (!told)
            fprintf(stderr, "NuvoPlayer: text cannot be drawn: %s\n", reason.c_str());
        told = true;
        if (error)
            *error = reason;
        return nullptr;
    }
    if (cache.size() >= kMostFaces) {
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->second.use_count() == 1) {
                cache.erase(it);
                break;
            }
        }
    }
    cache.emplace(key, face);
    return face;
}

int FontCellHeight(FontFace& face) { return face.Cell; }

bool FontTextSize(FontFace& face, std::u16string_view text, int* width, int* height)
{
    if (text.empty()) {
        *width = 0;
        *height = face.Cell;
        return true;
    }
#ifdef NUVO_HAVE_SDL_TTF
    const std::vector<Uint16> units = LibraryText(text);
    std::lock_guard<std::recursive_mutex> lock(FontMutex());
    return TTF_SizeUNICODE(face.Font, units.data(), width, height) == 0;
#else
    *width = int(text.size()) * ((face.Cell + 1) / 2);
    *height = face.Cell;
    return true;
#endif
}

bool FontTextInk(FontFace& face, std::u16string_view text, TextInk* ink)
{
    ink->Width = 0;
    ink->Height = face.Cell;
    ink->Pixels.clear();
    if (text.empty())
        return true;
#ifdef NUVO_HAVE_SDL_TTF
    const std::vector<Uint16> units = LibraryText(text);
    std::lock_guard<std::recursive_mutex> lock(FontMutex());
    SDL_Surface* surface = TTF_RenderUNICODE_Solid(face.Font, units.data(), {255, 255, 255, 255});
    if (!surface)
        return false;
    // Solid lines are 8-bit surfaces whose index 0 is the background.
    ink->Width = surface->w;
    ink->Height = surface->h;
    ink->Pixels.resize(size_t(surface->w) * size_t(surface->h));
    SDL_LockSurface(surface);
    // Its index 1 is the glyphs' colour, so rows are the ink as they stand.
    for (int y = 0; y < surface->h; y++)
        memcpy(&ink->Pixels[size_t(y) * size_t(surface->w)],
               static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch,
               size_t(surface->w));
    SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);
    return true;
#else
    int height;
    FontTextSize(face, text, &ink->Width, &height);
    ink->Pixels.assign(size_t(ink->Width) * size_t(ink->Height), 0);
    return true;
#endif
}

void FontSetFolderForTest(const char* folder)
{
    std::lock_guard<std::recursive_mutex> lock(FontMutex());
    FontFolder() = folder ? folder : "/usr/share/fonts/truetype/dejavu";
    FaceCache().clear();
}

}  // namespace host
