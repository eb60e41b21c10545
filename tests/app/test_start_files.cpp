// Every file the program reads at start, each replaced by what a hostile or unlucky user can
// leave in its place: the start completes, the thing is left as it was, and a refusal of the
// user's own data (registry, settings, device profile) is told once on stderr.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "host/os/regular_file.h"
#include "tests/app/player_process_fixture.h"
#include "tests/support/test_files.h"

namespace {

using app_test::MakeTempFolder;
using app_test::PlayerProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct StartFile {
    const char* Name;
    bool InProgramFolder;   // else in the data folder
    bool Profile;           // named by NUVO_DEVICE
    bool Reported;
    const char* Start;      // what an oversize file begins with, so that it reads as one
};

const StartFile kStartFiles[] = {
    {"registry.reg", false, false, true, "[HKCU\\Start]\n"},
    {"config.xml", false, false, true, "<CONFIG/>"},
    {"device.profile", false, true, true, "base=desktop\n"},
    {"lang.zip", true, false, false, ""},
    {"lang_xx.txt", true, false, false, "[DEFAULT]\n"},
};

enum class Hostile { Fifo, DevZero, Folder, Unreadable, Oversize };

struct HostileCase {
    const char* What;
    Hostile Kind;
};

const HostileCase kHostileCases[] = {
    {"FIFO", Hostile::Fifo},
    {"link to /dev/zero", Hostile::DevZero},
    {"folder", Hostile::Folder},
    {"unreadable", Hostile::Unreadable},
    {"oversize", Hostile::Oversize},
};

// What identifies the thing at a path without following a link.
struct Snapshot {
    ino_t Inode;
    mode_t Mode;
    off_t Size;
    std::string Link;

    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    Snapshot snapshot{st.st_ino, st.st_mode, st.st_size, {}};
    if (S_ISLNK(st.st_mode))
        snapshot.Link = fs::read_symlink(path).string();
    return snapshot;
}

void Make(const std::string& path, Hostile kind, const char* start) {
    switch (kind) {
    case Hostile::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Hostile::DevZero:
        fs::create_symlink("/dev/zero", path);
        break;
    case Hostile::Folder:
        fs::create_directory(path);
        break;
    case Hostile::Unreadable:
        // Permissions do not stop root: then a link that leads to itself is what cannot be
        // opened.
        if (geteuid() == 0) {
            fs::create_symlink(fs::path(path).filename(), path);
        } else {
            std::ofstream(path) << start;
            fs::permissions(path, fs::perms::none);
        }
        break;
    case Hostile::Oversize:
        std::ofstream(path) << start;
        fs::resize_file(path, host::START_FILE_MAX_BYTES + 1);
        break;
    }
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class StartFiles : public PlayerProcess {
protected:
    void SetUp() override {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        // A copy of the program, so that its folder holds the files under test.
        Folder = MakeTempFolder("nuvo_player_program");
        ASSERT_FALSE(Folder.empty());
        Program = Folder + "/player";
        fs::copy_file(NUVO_PLAYER_PATH, Program);
        ErrorFile = Folder + "/stderr.txt";
    }
    void TearDown() override {
        PlayerProcess::TearDown();
        std::error_code ignored;
        if (!Folder.empty())
            fs::remove_all(Folder, ignored);
    }

    // Fresh data and runtime folders, and the program's folder without the files under test.
    void Reset() {
        for (const std::string& folder : {Config, Runtime}) {
            fs::remove_all(folder);
            fs::create_directory(folder);
        }
        fs::create_directory(Config + "/NuvoPlayer");
        for (const StartFile& file : kStartFiles)
            fs::remove_all(Folder + "/" + file.Name);
        Environment.clear();
    }

    std::string Folder;
};

TEST_F(StartFiles, WhatIsNoReadableFileOfItsSizeIsLeftAsItIsAndTheStartCompletes) {
    for (const StartFile& file : kStartFiles) {
        const std::string folder = file.InProgramFolder ? Folder : Config + "/NuvoPlayer";
        const std::string path = folder + "/" + file.Name;
        for (const HostileCase& c : kHostileCases) {
            SCOPED_TRACE(std::string(file.Name) + ": " + c.What);
            Reset();
            Make(path, c.Kind, file.Start);
            if (file.Profile)
                Environment.push_back({"NUVO_DEVICE", path});
            const Snapshot before = Take(path);
            const pid_t player = Spawn({});
            if (!WaitForWindow(30s)) {
                ADD_FAILURE() << "the start did not complete";
                continue;
            }
            kill(player, SIGTERM);
            EXPECT_EQ(WaitExit(player, 30s), 0);
            EXPECT_TRUE(Take(path) == before);
            const std::string messages = test_support::FileText(ErrorFile);
            EXPECT_EQ(Occurrences(messages, path), file.Reported ? 1u : 0u) << messages;
        }
    }
}

}  // namespace
