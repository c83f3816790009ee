// The video start list and the decoder table.
//
// Nothing in the video units fills a table from a static initialiser: they live in a static library, and the
// linker drops an object file that nothing references, so a unit that registered itself would vanish from
// KorvaneVideoCodec.so while the tests, which reference it, still pass. The codec library's start order and
// the main of every program that links the video units call RegisterVideoUnits instead.
//
// The decoder table holds one row per decoder kind (TZRVideoDecoderDescriptor: kind, name, code, ffmpeg's
// decoder, the constructor of its class, flags). RegisterVideoDecoders walks it and installs every kind
// whose ffmpeg decoder exists with the decoder selection of ZRVideoCodec. Adding a kind is adding its class
// and one row.
#pragma once
#include <span>

#include "video/ZRVideoCodec.h"

// Every decoder kind, in the order of TZRVideoDecoderKind.
std::span<const TZRVideoDecoderDescriptor> VideoDecoderTable();

// Looks up each row's ffmpeg decoder and installs the row with it; a row whose decoder ffmpeg lacks is left
// out (its kind has no decoder) and named in the log. Installing again replaces what tests put in place.
void RegisterVideoDecoders();

// The video units' start, in order: the ffmpeg registration, the image library's frame manager, the
// camera display settings' shared containers, the decoder kinds, the management queries (their access object
// in a program only) and the GPU support (its state and log, GPU decoding off until the settings say
// otherwise, and the hook by which the display engine makes decoder devices). Calling it again resets the GPU
// support's state.
void RegisterVideoUnits();
// The video units' end, for a module that ends (an unloading library, a program's end): the GPU support's log,
// the management queries' access object, the frame manager that the image library would otherwise call back,
// and the process-wide frame pool (shut down, its idle frames freed).
void UnregisterVideoUnits();
