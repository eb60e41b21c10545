/*
 * Gives tests two sources of instruction words to compare: the generator's own output and the
 * cross assembler's. Set-up readies the generator, then the allocator, then the buffer that uses
 * its table; tear-down frees the buffer before it checks that no block is live. Assembled words
 * are kept in files named by a hash of the source, so the tools run just for text that has no
 * cached result.
 */
#include "tests/runtime/codegen_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>


namespace {

uint64_t Fnv1a(const std::string& text) {
    // The name must come out the same in every process for the cache to be found, which std::hash
    // does not promise.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

bool ReadWords(const std::string& path, std::vector<uint32_t>* words) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes after the last whole word are dropped: 10 bytes give 2 words.
    words->resize(bytes.size() / 4);
    std::memcpy(words->data(), bytes.data(), words->size() * 4);
    return true;
}

}  // namespace

void CodeGenTest::SetUp() {
    CodeGenTestSetUp();
    TestAllocatorInit(&Alloc);
    CodeBufferInit(&Buffer, &Alloc.Table);
}

void CodeGenTest::TearDown() {
    CodeBufferFree(&Buffer);
    EXPECT_EQ(Alloc.Live, 0) << "items leaked";
}

std::vector<uint32_t> CodeGenTest::Build(const std::function<void()>& emit) {
    CodeGenBegin(&Buffer);
    emit();
    CodeGenBuild(&Buffer);
    return BufferWords(Buffer);
}

std::vector<uint32_t> Assemble(const std::string& text) {
    std::string source = ".syntax unified\n.arm\n" + text + "\n";
    char name[32];
    std::snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(Fnv1a(source)));
    std::string cached = std::string(CODEGEN_ASM_CACHE) + "/" + name + ".bin";
    std::vector<uint32_t> words;
    if (ReadWords(cached, &words))
        return words;
    // Parallel test processes may assemble the same text: each writes its own files
    // and the rename publishes a complete result.
    std::string base = std::string(CODEGEN_ASM_CACHE) + "/" + name + "." + std::to_string(getpid());
    {
        // The inner scope closes the stream, so the text is on file before the assembler reads it.
        std::ofstream out(base + ".s");
        out << source;
    }
    std::string command = "arm-linux-gnueabi-as -mcpu=iwmmxt -o " + base + ".o " + base +
                          ".s && arm-linux-gnueabi-objcopy -O binary -j .text " + base + ".o " +
                          base + ".bin";
    int status = std::system(command.c_str());
    std::remove((base + ".s").c_str());
    std::remove((base + ".o").c_str());
    if (status != 0 || std::rename((base + ".bin").c_str(), cached.c_str()) != 0)
        return {};
    ReadWords(cached, &words);
    return words;
}
