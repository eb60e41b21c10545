// smfwrite SONG FILE: writes one of the MIDI tests' songs ("running", "tempo", "held").
#include <cstdio>
#include <cstring>

#include "tests/host/smf_writer.h"

// Builds the named song in memory and writes it out, exiting with 2 for bad arguments or an
// unknown name.
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: smfwrite running|tempo|held FILE\n");
        return 2;
    }
    using namespace smf_test;
    const Bytes song = !strcmp(argv[1], "running") ? SmfRunningStatusSong()
                       : !strcmp(argv[1], "tempo") ? SmfTempoSong()
                       : !strcmp(argv[1], "held")  ? SmfHeldNoteSong()
                                                   : Bytes();
    if (song.empty()) {
        fprintf(stderr, "smfwrite: no song %s\n", argv[1]);
        return 2;
    }
    FILE* out = fopen(argv[2], "wb");
    // Buffered bytes may reach the disk no earlier than fclose, so a full disk can show there
    // first and its result counts too.
    if (!out || fwrite(song.data(), 1, song.size(), out) != song.size() || fclose(out) != 0) {
        fprintf(stderr, "smfwrite: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
