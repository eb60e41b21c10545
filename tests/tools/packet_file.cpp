// Parsing packet files.
#include "tests/tools/packet_file.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/errors.h"

namespace {

// A packet file holds test media: a line this long is a broken file.
constexpr size_t PACKET_FILE_MAX_BYTES = 64 << 20;

// Two digits make one byte, in either case: "0a0B" gives 0x0A, 0x0B. Empty text succeeds with no
// bytes. After a failure, out may hold the bytes read so far.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2)
        return false;
    out->clear();
    out->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1)
            return false;
        out->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The key=value fields after the line's first word.
std::map<std::string, std::string> Fields(std::istringstream* line) {
    std::map<std::string, std::string> fields;
    std::string field;
    // Fields are split at white space, so a value cannot contain a space. A word without '=' is
    // ignored, and a repeated name keeps its last value.
    while (*line >> field) {
        size_t eq = field.find('=');
        if (eq != std::string::npos)
            fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return fields;
}

// Base 0 takes "0x55" and "85" alike, but also reads a leading zero as octal. Trailing characters
// are refused, and so is an empty value, which would otherwise pass because strtoll stops at its
// terminator.
bool Number(const std::map<std::string, std::string>& fields, const char* name, int64_t* out) {
    auto it = fields.find(name);
    if (it == fields.end())
        return false;
    char* end = nullptr;
    *out = std::strtoll(it->second.c_str(), &end, 0);
    return end && *end == 0 && !it->second.empty();
}

bool ParseFormat(const std::map<std::string, std::string>& fields, PacketFile* out) {
    int64_t tag, rate, channels, byterate, align, bits, flags;
    // The seven numbers are required and are read into locals first, so a line lacking one of them
    // changes nothing in out. Only "extra" may be left out.
    if (!Number(fields, "tag", &tag) || !Number(fields, "rate", &rate) ||
        !Number(fields, "channels", &channels) || !Number(fields, "byterate", &byterate) ||
        !Number(fields, "blockalign", &align) || !Number(fields, "bits", &bits) ||
        !Number(fields, "flags", &flags))
        return false;
    out->Tag = int32_t(tag);
    out->Rate = int32_t(rate);
    out->Channels = int32_t(channels);
    out->ByteRate = int32_t(byterate);
    out->BlockAlign = int32_t(align);
    out->Bits = int32_t(bits);
    out->Flags = uint32_t(flags);
    auto extra = fields.find("extra");
    return extra == fields.end() || ParseHex(extra->second, &out->Extra);
}

bool ParsePacket(const std::map<std::string, std::string>& fields, PacketFile* out) {
    auto time = fields.find("time");
    auto data = fields.find("data");
    int64_t key;
    if (time == fields.end() || data == fields.end() || !Number(fields, "key", &key))
        return false;
    FilePacket packet{TIME_UNKNOWN, int32_t(key), {}};
    double seconds = std::strtod(time->second.c_str(), nullptr);
    // The text itself is compared, so just "-1" means no time. Rounding picks the nearest tick,
    // where truncation could land one short because decimal seconds are often inexact in binary.
    if (time->second != "-1")
        packet.Time = Tick(std::llround(seconds * TICKS_PER_SECOND));
    if (!ParseHex(data->second, &packet.Data))
        return false;
    // The packet is added after its data has parsed, so a refused line adds none. Empty data is
    // accepted and gives a packet of length 0.
    out->Packets.push_back(std::move(packet));
    return true;
}

}  // namespace

// The result is reset first, but after an error it keeps what the lines before the bad one gave,
// so callers must check the return value.
int PacketFileParse(const std::string& text, PacketFile* out, std::string* error) {
    *out = PacketFile{};
    std::istringstream lines(text);
    std::string line;
    bool formatSeen = false;
    for (int number = 1; std::getline(lines, line); number++) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        auto fields = Fields(&words);
        // A packet line before the format line fails like an unknown word does.
        bool ok = kind == "format" ? ParseFormat(fields, out)
                  : kind == "packet" && formatSeen ? ParsePacket(fields, out)
                                                   : false;
        // The number counts comments and blank lines, so it matches a text editor's. The quote is
        // cut to 80 characters because a data line can be very long.
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + line.substr(0, 80);
            return ERR_INVALIDDATA;
        }
        formatSeen |= kind == "format";
    }
    if (!formatSeen) {
        *error = "no format line";
        return ERR_INVALIDDATA;
    }
    return 0;
}

int PacketFileRead(const std::string& path, PacketFile* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    // The limit applies to the whole text, once it is loaded: 64 << 20 is 67108864 bytes. An empty
    // file passes here and fails in the parser with "no format line".
    if (!in || text.size() > PACKET_FILE_MAX_BYTES) {
        *error = "cannot read " + path;
        return ERR_INVALIDDATA;
    }
    return PacketFileParse(text, out, error);
}

PacketFormat PacketFileFormat(const PacketFile& file) {
    PacketFormat format{};
    format.Type = PACKET_AUDIO;
    format.ByteRate = file.ByteRate;
    format.Audio.FormatTag = file.Tag;
    format.Audio.SampleRate = file.Rate;
    format.Audio.Channels = file.Channels;
    format.Audio.BlockAlign = file.BlockAlign;
    format.Audio.Bits = file.Bits;
    format.Audio.Flags = file.Flags;
    PacketFormatNormalize(&format);
    if (!file.Extra.empty()) {
        format.Extra = const_cast<uint8_t*>(file.Extra.data());
        // The length is stored negated, so two bytes give -2. The pointer leads into file.Extra,
        // which must not be resized while the format is in use.
        format.ExtraLength = -int32_t(file.Extra.size());
    }
    return format;
}
