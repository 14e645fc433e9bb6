// Ghostscript run as a library in this process, its display device rendering each page band by
// band into a BandStream: the pixels of its ppmraw device (the bands are the ones Ghostscript
// itself chooses, which is what keeps them identical), without a pipe in between.
#pragma once

#include <string>
#include <vector>

#include "render/band_stream.h"

enum class RenderEnd {
    kRendered,  // every page
    kStopped,   // the stream's reader closed it first (the job ended, or was cancelled)
    kFailed,    // Ghostscript failed, or made pages of another size: the error says which
};

// Renders with Ghostscript's arguments args (no program name, device or output file: those
// are this function's), pages of exactly nWidth x nHeight pixels, into *pStream, and calls
// pStream->Finish. Ghostscript's messages go to standard error; nothing goes to standard
// output. For kFailed, *pError says why.
RenderEnd RenderIntoStream(const std::vector<std::string>& args, unsigned nWidth, unsigned nHeight, BandStream* pStream,
                           std::string* pError);
