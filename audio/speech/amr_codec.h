// AMR narrowband and wideband speech: the AMRN and AMRW codec nodes decode frames in the
// storage format of AMR files (a header byte whose bits 3-6 give the frame type, then the
// frame) through opencore-amr into 16-bit mono PCM; AMFN and AMFW read ".amr" and ".awb" files
// over RAWA, adding the magic check and a byte-rate estimate.
#pragma once

#include "engine/codec.h"

inline constexpr FourCC CLASS_AMRN = FCC("AMRN");
inline constexpr FourCC CLASS_AMRW = FCC("AMRW");
inline constexpr FourCC CLASS_AMFN = FCC("AMFN");
inline constexpr FourCC CLASS_AMFW = FCC("AMFW");

// AMRN and AMFN; AMRW and AMFW.
extern const NodeMeta AmrNarrowbandClassTable[];
extern const NodeMeta AmrWidebandClassTable[];
