// SPEX decodes Speex speech (narrowband, wideband, ultra-wideband, in-band stereo) through
// libspeex into 16-bit PCM with 14 fraction bits. It shares its class table with SPXL, the Ogg
// reader for Speex file names.
#pragma once

#include "engine/codec.h"

inline constexpr FourCC CLASS_SPEX = FCC("SPEX");

// SPEX and SPXL.
extern const NodeMeta SpeexClassTable[];
