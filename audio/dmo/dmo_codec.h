// ADMO: decoding through the media-object codec libraries a device may carry. A subclass names
// its libraries and codec class id in class strings and registers only when one of its
// libraries is present; the node loads the library, creates the media object for each input
// format, describes the stream to it and pushes packets through it.
#pragma once

#include "engine/codec.h"

inline constexpr FourCC CLASS_ADMO = FCC("ADMO");
inline constexpr FourCC CLASS_WMV_ = FCC("WMV_");
inline constexpr FourCC CLASS_WMS_ = FCC("WMS_");
inline constexpr FourCC CLASS_WMVA = FCC("WMVA");
inline constexpr FourCC CLASS_WMA_ = FCC("WMA_");
inline constexpr FourCC CLASS_WMAV = FCC("WMAV");
inline constexpr FourCC CLASS_WMP3 = FCC("WMP3");
// The ASF file classes registered beside them.
inline constexpr FourCC CLASS_WMAF = FCC("WMAF");
inline constexpr FourCC CLASS_WMVF = FCC("WMVF");

// Class strings of the subclasses: the libraries with the CreateCodecDMO exports, those with
// a class factory, and the codec's class id.
enum : int {
    DMO_STRING_FACTORY_LIBRARY = 0x200,
    DMO_STRING_LIBRARY = 0x201,
    DMO_STRING_CLASS_ID = 0x202,
    DMO_STRING_FACTORY_LIBRARY2 = 0x203,
    DMO_STRING_LIBRARY2 = 0x204,
};

// The WMV level at which the codecs of that generation want their quirks.
inline constexpr int DMO_WMV_LEVEL_9 = 9;

// The registry value the voice codec reads on fast cores.
inline constexpr const char16_t* DMO_VOICE_KEY =
    u"SOFTWARE\\Microsoft\\Windows Media Player\\Codecs\\WMAVoice";
inline constexpr const char16_t* DMO_VOICE_VALUE = u"CPUPerformance";

// ADMO and its six subclasses.
extern const NodeMeta DmoClassTable[];
