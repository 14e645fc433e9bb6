// The printers' streams: pages read back with libcups, the job's name in the PJL header.
#include "tests/tools/soak/soak_streams.h"

#include <cups/raster.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace soak {

using printer_app_test::PageSummary;
using printer_app_test::ReadBack;

// Checks a raster stream held in memory by letting libcups pull it through a callback, and takes
// the job name from a stream's PJL header. ReadPages adds one summary per page to the caller's
// ReadBack, whose error text is both the reason for a failure and the signal that ends the loop,
// so it must be empty on entry.
bool ReadPages(const std::string& raster, ReadBack* pReadBack) {
    struct Reader {
        const std::string* pData;
        size_t nAt;
    } reader{&raster, 0};
    const auto read = [](void* pContext, unsigned char* pBuffer, size_t nLength) -> ssize_t {
        auto* pSource = static_cast<Reader*>(pContext);
        // Capping at what is left keeps nAt within the data, and a read at the end returns 0,
        // which libcups takes as the end of the stream.
        const size_t nTake = std::min(nLength, pSource->pData->size() - pSource->nAt);
        std::memcpy(pBuffer, pSource->pData->data() + pSource->nAt, nTake);
        pSource->nAt += nTake;
        return static_cast<ssize_t>(nTake);
    };
    cups_raster_t* pRaster = cupsRasterOpenIO(read, &reader, CUPS_RASTER_READ);
    if (pRaster == nullptr) {
        pReadBack->error = "libcups refused the raster stream";
        return false;
    }
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    while (pReadBack->error.empty() && cupsRasterReadHeader2(pRaster, &header)) {
        PageSummary page{header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel};
        const unsigned nChannels = header.cupsBitsPerPixel / 8;
        double dSum[3] = {0, 0, 0};
        double dSamples = 0;
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(pRaster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                pReadBack->error = "page " + std::to_string(pReadBack->pages.size() + 1) + " line " + std::to_string(y) + " unreadable";
                break;
            }
            // A 16 x 16 page gives four samples, at 0 and 8 each way. Unless there are three
            // channels, the first one feeds all three sums, so grey has equal means. Depths below
            // 8 bits give no channel and no samples.
            for (unsigned x = 0; y % 8 == 0 && nChannels > 0 && x < header.cupsWidth; x += 8) {
                for (unsigned c = 0; c < 3; ++c) dSum[c] += line[x * nChannels + (nChannels == 3 ? c : 0)];
                ++dSamples;
            }
        }
        if (dSamples > 0) page.dMeanRed = dSum[0] / dSamples, page.dMeanGreen = dSum[1] / dSamples, page.dMeanBlue = dSum[2] / dSamples;
        // A page broken off by an unreadable line is added as well; the error set above then ends
        // the outer loop.
        pReadBack->pages.push_back(page);
    }
    cupsRasterClose(pRaster);
    if (pReadBack->error.empty() && reader.nAt != raster.size()) pReadBack->error = "bytes left after the last page";
    return pReadBack->error.empty();
}

std::string JobNameOf(const std::string& bytes) {
    const std::string_view key = "@PJL JOB NAME=\"";
    const size_t nAt = bytes.find(key);
    const size_t nEnd = nAt == std::string::npos ? std::string::npos : bytes.find('"', nAt + key.size());
    // For a key found at 10, the 15 characters of the key put the name at 25; a closing quote at
    // 28 gives 28 - 10 - 15 = 3 characters. A missing key and a missing closing quote both give an
    // empty name.
    return nEnd == std::string::npos ? "" : bytes.substr(nAt + key.size(), nEnd - nAt - key.size());
}

}  // namespace soak
