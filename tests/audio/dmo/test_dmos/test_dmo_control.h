// What the test media objects share with the tests: each library exports TestDmoControl,
// which answers its one control record. A test configures it before creating an object and
// reads the calls it recorded afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

// The media-object methods, in the order of the interface, as recorded in the call log.
enum TestDmoCall : uint8_t {
    TDC_QUERY_INTERFACE, TDC_ADD_REF, TDC_RELEASE, TDC_GET_STREAM_COUNT,
    TDC_GET_INPUT_STREAM_INFO, TDC_GET_OUTPUT_STREAM_INFO, TDC_GET_INPUT_TYPE,
    TDC_GET_OUTPUT_TYPE, TDC_SET_INPUT_TYPE, TDC_SET_OUTPUT_TYPE, TDC_GET_INPUT_CURRENT_TYPE,
    TDC_GET_OUTPUT_CURRENT_TYPE, TDC_GET_INPUT_SIZE_INFO, TDC_GET_OUTPUT_SIZE_INFO,
    TDC_GET_INPUT_MAX_LATENCY, TDC_SET_INPUT_MAX_LATENCY, TDC_FLUSH, TDC_DISCONTINUITY,
    TDC_ALLOCATE_STREAMING_RESOURCES, TDC_FREE_STREAMING_RESOURCES, TDC_GET_INPUT_STATUS,
    TDC_PROCESS_INPUT, TDC_PROCESS_OUTPUT, TDC_LOCK,
};

inline constexpr size_t TEST_DMO_MAX_TAGS = 8;
inline constexpr size_t TEST_DMO_MAX_CALLS = 4096;
inline constexpr size_t TEST_DMO_MAX_FORMAT = 512;

// An output type the video object offers: bits per pixel and compression.
struct TestDmoOffer {
    uint16_t Bits;
    uint32_t Compression;
};
inline constexpr size_t TEST_DMO_MAX_OFFERS = 4;
// The video object's own header before each output frame: a size word, then a spare word.
inline constexpr uint32_t TEST_DMO_OUTPUT_HEADER = 8;

struct TestDmoState {
    // Set by the test.
    uint16_t AcceptedTags[TEST_DMO_MAX_TAGS];  // audio format tags SetInputType takes
    size_t AcceptedTagCount;
    uint32_t OutputSize;         // GetOutputSizeInfo's answer (0 is passed on)
    size_t FaultAtCall;          // 1-based call number that writes to an unmapped address; 0 none
    int32_t UnloadAnswer;        // QueryUnloadCodecDMO / DllCanUnloadNow
    int RefuseDefault;           // video: SetOutputType refuses the YUY2-subtype proposal
    TestDmoOffer Offers[TEST_DMO_MAX_OFFERS];  // video: GetOutputType's answers, in order
    size_t OfferCount;
    // Recorded by the media object.
    TestDmoCall Calls[TEST_DMO_MAX_CALLS];
    size_t CallCount;            // may exceed TEST_DMO_MAX_CALLS; the log keeps the first
    uint8_t InputFormat[TEST_DMO_MAX_FORMAT];  // the last input format block taken
    size_t InputFormatSize;
    uint8_t OutputFormat[TEST_DMO_MAX_FORMAT];
    size_t OutputFormatSize;
    size_t OutputSets;           // SetOutputType calls accepted
    uint32_t CreateCode;         // CreateCodecDMOEx's code; 0 for the other ways in
    uint32_t InputFlags[TEST_DMO_MAX_CALLS];  // ProcessInput's flags, one per call
    size_t InputCount;
    int Objects;                 // media objects alive
    // Set by the test: where the library writes how many objects were still alive when it was
    // unloaded (left alone while null).
    int* ObjectsAtUnload;
    // Hostile mode, set by the test: the object answers from these bytes, taken in turn (zeros
    // once they run out): GetInputStatus's flags, whether ProcessInput takes the buffer, and
    // ProcessOutput's result, length, size word, status flags and time.
    const uint8_t* Hostile;
    size_t HostileSize;
    size_t HostileUsed;
    // Hostile mode, set by the test: the bytes of output the object hands out in all (0: no
    // limit); an output that would pass the limit is not made (ProcessOutput answers S_FALSE),
    // so that a run's output stays bounded whatever lengths the answers give.
    size_t HostileOutputLimit;
    size_t HostileOutputBytes;   // recorded: what it handed out so far
};

using TestDmoControlFn = TestDmoState* (*)();
