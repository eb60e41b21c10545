// The program on the test binary's X display with the built-in skin, on the desktop and the
// Pocket PC profiles: `player t.wav` shows the program's name and the playing row of the
// playlist, the position thumb moves while it plays, a click on Pause stops it, a path typed
// into the file dialog and Enter open that file, and SIGTERM ends the program cleanly. Each
// step's screen is kept as a PNG in the build folder (NUVO_SHOTS_DIR).
//
// Places are found by the skin's colours (the screen may keep fewer bits of each), and the
// buttons by their offsets from the centre in skin units.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/player_process_fixture.h"

#if NUVO_HAVE_XVFB_SERVER
#include <X11/keysym.h>

#include "tests/support/xvfb_server.h"
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKIN_SHOWN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIN_SHOWN_SANITIZED 1
#endif

namespace {

using namespace app_test;

#if NUVO_HAVE_XVFB_SERVER

// A mono 16-bit 22,050-Hz tone of the given seconds.
void ShownWriteTone(const std::string& path, int seconds, double frequency) {
    const uint32_t rate = 22050, samples = rate * uint32_t(seconds), bytes = samples * 2;
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(bytes);
    for (uint32_t i = 0; i < samples; ++i)
        u16(uint16_t(int16_t(8000 * std::sin(2 * M_PI * frequency * i / rate))));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                std::streamsize(out.size()));
}

// An RGB picture as a PNG file (8-bit RGB, no filter).
void ShownWritePng(const std::string& path, const xvfb_test::Picture& p) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < p.Height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), p.Rgb.begin() + size_t(y) * size_t(p.Width) * 3,
                   p.Rgb.begin() + size_t(y + 1) * size_t(p.Width) * 3);
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = uint32_t(data.size());
        for (int i = 3; i >= 0; --i)
            file.push_back(uint8_t(n >> (8 * i)));
        const size_t start = file.size();
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), data.begin(), data.end());
        const uint32_t crc = uint32_t(crc32(0, file.data() + start, uInt(file.size() - start)));
        for (int i = 3; i >= 0; --i)
            file.push_back(uint8_t(crc >> (8 * i)));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {uint32_t(p.Width), uint32_t(p.Height)})
        for (int i = 3; i >= 0; --i)
            header.push_back(uint8_t(v >> (8 * i)));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                std::streamsize(file.size()));
}

struct ShownRgb {
    int R, G, B;
};
// The skin's colours.
constexpr ShownRgb kShownBar{0x2E, 0x3B, 0x4A};
constexpr ShownRgb kShownButton{0x46, 0x58, 0x6C};
constexpr ShownRgb kShownThumb{0xE0, 0xA0, 0x30};
constexpr ShownRgb kShownPlaying{0xF0, 0xC0, 0x40};
constexpr ShownRgb kShownEdit{0xFF, 0xFF, 0xFF};

struct ShownShot {
    xvfb_test::Picture P;
    ShownRgb At(int x, int y) const {
        const size_t i = (size_t(y) * size_t(P.Width) + size_t(x)) * 3;
        return {P.Rgb[i], P.Rgb[i + 1], P.Rgb[i + 2]};
    }
    bool Is(int x, int y, ShownRgb c, int tolerance = 10) const {
        const ShownRgb v = At(x, y);
        return std::abs(v.R - c.R) <= tolerance && std::abs(v.G - c.G) <= tolerance &&
               std::abs(v.B - c.B) <= tolerance;
    }
    // Pixels of the colour in [x0, x1) x [y0, y1).
    int Count(int x0, int y0, int x1, int y1, ShownRgb c, int tolerance = 10) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(P.Height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(P.Width, x1); ++x)
                n += Is(x, y, c, tolerance);
        return n;
    }
    // The first run of the colour in column x scanning from y in steps of dir: [first, last].
    bool Run(int x, int y, int dir, ShownRgb c, int* first, int* last) const {
        for (; y >= 0 && y < P.Height && !Is(x, y, c); y += dir) {
        }
        if (y < 0 || y >= P.Height)
            return false;
        *first = y;
        for (; y >= 0 && y < P.Height && Is(x, y, c); y += dir)
            *last = y;
        return true;
    }
};

struct SkinShownTest : PlayerProcess, ::testing::WithParamInterface<const char*> {
    void SetUp() override {
#if SKIN_SHOWN_SANITIZED
        GTEST_SKIP() << "the on-screen run is checked in the native build only";
#endif
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        XVFB_SERVER_OR_SKIP(Server);
        Media = Config + "/media";
        fs::create_directories(Media);
        ShownWriteTone(Media + "/t.wav", 20, 440);
        ShownWriteTone(Media + "/u.wav", 20, 660);
        Environment = {{"SDL_AUDIODRIVER", "dummy"}, {"NUVO_DEVICE", GetParam()}};
        fs::create_directories(NUVO_SHOTS_DIR);
    }

    ShownShot Take(const char* step) {
        ShownShot s;
        EXPECT_TRUE(Server->Capture(Screen, 0, 0, Width, Height, &s.P));
        if (s.P.Width == Width && s.P.Height == Height)
            ShownWritePng(std::string(NUVO_SHOTS_DIR) + "/" + GetParam() + "_" + step + ".png", s.P);
        else
            s.P = xvfb_test::Picture{Width, Height, std::vector<uint8_t>(size_t(Width) * Height * 3)};
        return s;
    }
    // Shots until the condition holds (ten seconds at most: a bound for a wait that never ends).
    template <typename Done>
    ShownShot TakeWhen(const char* step, Done done) {
        for (int i = 0; i < 100; ++i) {
            ShownShot s = Take(step);
            if (done(s))
                return s;
            std::this_thread::sleep_for(100ms);
        }
        return Take(step);
    }
    // The bottom bar's top: the first run of the bar's colour from the bottom at the left edge.
    int BarTop(const ShownShot& s) {
        int first = 0, last = 0;
        return s.Run(2, Height - 1, -1, kShownBar, &first, &last) ? last : -1;
    }
    // The thumb's centre column below the bar's top; -1 when it is not seen.
    int ThumbX(const ShownShot& s) {
        const int top = BarTop(s);
        if (top < 0)
            return -1;
        long sum = 0, n = 0;
        for (int y = top; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                if (s.Is(x, y, kShownThumb, 16)) {
                    sum += x;
                    ++n;
                }
        return n ? int(sum / n) : -1;
    }
    // Clicks the centre of the button whose centre lies dx skin units from the window's centre.
    void ClickButton(const ShownShot& s, int dx) {
        const int x = Width / 2 + dx * Scale;
        int first = 0, last = 0;
        ASSERT_TRUE(s.Run(x, std::max(0, BarTop(s)), 1, kShownButton, &first, &last)) << dx;
        Server->MovePointer(Left + x, Top + (first + last) / 2);
        Server->Click(1);
    }
    void Type(const std::string& text) {
        for (char c : text) {
            // Capitals and the underscore are their keys' shifted symbols.
            const bool upper = (c >= 'A' && c <= 'Z') || c == '_';
            if (upper)
                Server->Key(XK_Shift_L, true);
            unsigned long sym = static_cast<unsigned char>(upper ? c - 'A' + 'a' : c);
            if (c == '/')
                sym = XK_slash;
            else if (c == '.')
                sym = XK_period;
            else if (c == '_')
                sym = XK_minus;
            EXPECT_TRUE(Server->Tap(sym)) << c;
            if (upper)
                Server->Key(XK_Shift_L, false);
        }
    }

    xvfb_test::XvfbServer* Server = nullptr;
    xvfb_test::XWindow Screen = 0;
    std::string Media;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int Scale = 1;
};

TEST_P(SkinShownTest, PlaysShowsPausesAndOpensThroughTheFileDialog) {
    pid_t player = Spawn({Media + "/t.wav"}, Server->Name());
    Screen = Server->WaitForWindow("NuvoPlayer");
    ASSERT_NE(Screen, 0u);
    ASSERT_TRUE(Server->Geometry(Screen, &Left, &Top, &Width, &Height));

    // The name in the header band and the playing row (its own colour) between the header and
    // the bottom bar.
    auto headerAndRow = [&](const ShownShot& s) {
        int first = 0, last = 0;
        const int bottom = BarTop(s);
        if (!s.Run(2, 0, 1, kShownBar, &first, &last) || bottom <= last)
            return false;
        const int text = s.Count(0, first, Width / 2, last + 1, {0xE8, 0xEC, 0xF0}, 40);
        const int row = s.Count(0, last + 1, Width, bottom, kShownPlaying, 24);
        return text > 10 && row > 5;
    };
    const ShownShot shown = TakeWhen("shown", headerAndRow);
    EXPECT_TRUE(headerAndRow(shown));

    // The thumb moves while the tone plays.
    const ShownShot first = TakeWhen("first", [&](const ShownShot& s) { return ThumbX(s) >= 0; });
    const int x1 = ThumbX(first);
    ASSERT_GE(x1, 0);
    const ShownShot second = TakeWhen("moved", [&](const ShownShot& s) { return ThumbX(s) > x1 + 4; });
    EXPECT_GT(ThumbX(second), x1 + 4);

    // Pause: the thumb stays.
    ClickButton(second, -32);
    std::this_thread::sleep_for(500ms);
    const int paused = ThumbX(Take("paused"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ThumbX(Take("still")), paused);

    // Open: the file dialog with its edit box; a typed path and Enter open that file, which
    // plays from its start.
    ClickButton(second, 38);
    auto editShown = [&](const ShownShot& s) {
        for (int y = 0; y < Height; ++y)
            if (s.Count(0, y, Width, y + 1, kShownEdit, 10) > Width / 2)
                return true;
        return false;
    };
    const ShownShot dialog = TakeWhen("dialog", editShown);
    ASSERT_TRUE(editShown(dialog));
    for (int y = 0; y < Height; ++y)
        if (dialog.Count(0, y, Width, y + 1, kShownEdit, 10) > Width / 2) {
            Server->MovePointer(Left + Width / 2, Top + y + 4);
            Server->Click(1);
            break;
        }
    Server->SetFocus(Screen);
    Type(Media + "/u.wav");
    std::this_thread::sleep_for(300ms);
    Take("typed");
    ASSERT_TRUE(Server->Tap(XK_Return));
    const ShownShot opened = TakeWhen("opened", [&](const ShownShot& s) { return !editShown(s) && ThumbX(s) >= 0; });
    EXPECT_FALSE(editShown(opened));
    // Paused before, the new file plays: the thumb moves again.
    std::this_thread::sleep_for(500ms);
    const int start = ThumbX(Take("opening"));
    const ShownShot playing = TakeWhen("playing", [&](const ShownShot& s) { return ThumbX(s) > start + 4; });
    EXPECT_GT(ThumbX(playing), start + 4);
    EXPECT_TRUE(headerAndRow(playing));

    ExpectCleanEnd(player);
}

INSTANTIATE_TEST_SUITE_P(Profiles, SkinShownTest, ::testing::Values("desktop", "ppc420"));

#else

TEST(SkinShownTest, NeedsAnXDisplay) {
    GTEST_SKIP() << "this build has no X test display (native builds with SDL and XTest)";
}

#endif

}  // namespace
