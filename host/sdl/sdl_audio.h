// The SDL back end of the wave-out device: SDL's audio in callback mode. Private to the host
// layer.
#pragma once

#include <memory>

#include "host/audio/wave_back_end.h"

namespace host {

std::unique_ptr<WaveBackEnd> SdlAudioCreate();

}  // namespace host
