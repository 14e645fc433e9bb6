// Micro-benchmarks of the encoder's hot paths, beside libcups's own PWG raster writer on the
// same lines and pages. Every figure is bytes of RGB input per second.
#include <benchmark/benchmark.h>
#include <cups/raster.h>

#include <cstring>
#include <vector>

#include "bench/bench_pages.h"
#include "bench/cups_pwg_header.h"
#include "filter/job_context.h"
#include "kvfiletool/settings_table.h"
#include "filter/output_stream.h"
#include "filter/page_operations.h"
#include "filter/pwg_encoder.h"

namespace {

// The seed is fixed at 1, so every benchmark asking for a kind gets the same 14883 bytes (4961
// pixels of 3). Any value other than 0 or 1 gives white.
std::vector<uint8_t> LineOfKind(int nKind) {
    switch (nKind) {
        case 0: return TextLine(1);
        case 1: return PhotoLine(1);
        default: return std::vector<uint8_t>(kBenchWidth * 3, 0xFF);
    }
}

const char* KindName(int nKind) {
    return nKind == 0 ? "text" : nKind == 1 ? "photo" : "white";
}

// The line and the encoder are set up once, before the timed loop, so only the encoding call is
// measured.
void BM_EncodePwgLine(benchmark::State& state) {
    const std::vector<uint8_t> line = LineOfKind(static_cast<int>(state.range(0)));
    LineEncoder encoder;
    encoder.nLineBytes = static_cast<uint32_t>(line.size());
    encoder.nUnitBytes = 3;
    for (auto _ : state) benchmark::DoNotOptimize(EncodePwgLine(&encoder, line.data()));
    // Counts the RGB bytes going in, not the encoded bytes coming out, so that a line that shrinks
    // well is not credited with less work.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
    state.SetLabel(KindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_EncodePwgLine)->Arg(0)->Arg(1)->Arg(2);

// Reports the full length as written, so libcups carries on as if the output had taken it and no
// I/O cost enters the figures.
ssize_t Discard(void*, unsigned char*, size_t nLength) {
    return static_cast<ssize_t>(nLength);
}

cups_page_header2_t PwgHeader() {
    return CupsPwgHeader(kBenchWidth, kBenchHeight, false);
}

// The peer: libcups encoding the same line, each line different from the one before so that
// its line repeat does not skip the work.
void BM_CupsWritePixelsLine(benchmark::State& state) {
    std::vector<uint8_t> lines[2] = {LineOfKind(static_cast<int>(state.range(0))), LineOfKind(static_cast<int>(state.range(0)))};
    // Flipping the lowest bit of one byte is enough to make the lines unequal (0xFF becomes 0xFE
    // in text and white) while leaving the encoding work almost the same.
    lines[1][0] ^= 1;
    cups_raster_t* pRaster = cupsRasterOpenIO(Discard, nullptr, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header = PwgHeader();
    // libcups accepts no more lines than the header's height, and the loop may run far more often
    // than a page has lines. 1u << 30 leaves room for about a billion.
    header.cupsHeight = 1u << 30;
    cupsRasterWriteHeader2(pRaster, &header);
    size_t nLine = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cupsRasterWritePixels(pRaster, lines[nLine++ & 1].data(), header.cupsBytesPerLine));
    }
    cupsRasterClose(pRaster);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines[0].size()));
    state.SetLabel(KindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CupsWritePixelsLine)->Arg(0)->Arg(1)->Arg(2);

// Whole pages: our page operations (encoding line by line into the spool file included)
// against libcups's writer on the same page. The white page runs with KVSkipBlank=ON, so it is
// the running blank-page test that is timed there.
const std::vector<uint8_t>& PageOfKind(int nKind) {
    // All three pages are built on the first call, whichever kind is asked for, and kept until the
    // program ends. Each takes 4961 * 7016 * 3 = 104419128 bytes, so expect over 300 MB in use.
    // Callers get a reference and must not alter the page.
    static const std::vector<uint8_t> text = TextPage();
    static const std::vector<uint8_t> photo = PhotoPage();
    static const std::vector<uint8_t> white(static_cast<size_t>(kBenchWidth) * kBenchHeight * 3, 0xFF);
    return nKind == 0 ? text : nKind == 1 ? photo : white;
}

const char* PageLabel(int nKind) {
    return nKind == 0 ? "text page" : nKind == 1 ? "photo page" : "white page, skipped";
}

void BM_PageOperations(benchmark::State& state) {
    const int nKind = static_cast<int>(state.range(0));
    const std::vector<uint8_t>& page = PageOfKind(nKind);
    // Set explicitly for each kind, OFF included, so the run does not depend on the value the
    // settings held before.
    SetSelectionParam(kItemSkipBlank, nKind == 2 ? "ON" : "OFF", GetProgramRcInfo(), false);
    JobSettings settings{};
    settings.nPixelWidth = kBenchWidth;
    settings.nPixelHeight = kBenchHeight;
    settings.nBytesPerLine = kBenchWidth * 3;
    settings.nMonoColor = 2;
    JobContext context{};
    const size_t nLineBytes = static_cast<size_t>(settings.nBytesPerLine);
    // One iteration is a complete page: StartPage, a WritePageData for each of the 7016 lines,
    // then EndPage. The same context serves all iterations.
    for (auto _ : state) {
        context.pLine = page.data();
        StartPage(&settings, &context);
        for (int y = 0; y < kBenchHeight; ++y) {
            // WritePageData gets its input through the context, so pLine must move on before each
            // call. The last line, y = 7015, starts at byte 104404245 and ends exactly at the end
            // of the page.
            context.pLine = page.data() + static_cast<size_t>(y) * nLineBytes;
            WritePageData(&settings, &context);
        }
        EndPage(&settings, &context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.SetLabel(PageLabel(nKind));
}
BENCHMARK(BM_PageOperations)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Opening the stream, writing the page header and closing are inside the timed loop, as each
// iteration stands for a whole one-page output.
void BM_CupsWritePage(benchmark::State& state) {
    const std::vector<uint8_t>& page = PageOfKind(static_cast<int>(state.range(0)));
    cups_page_header2_t header = PwgHeader();
    for (auto _ : state) {
        cups_raster_t* pRaster = cupsRasterOpenIO(Discard, nullptr, CUPS_RASTER_WRITE_PWG);
        cupsRasterWriteHeader2(pRaster, &header);
        for (int y = 0; y < kBenchHeight; ++y) {
            // libcups takes a non-const pointer, hence the cast. The page is shared with the other
            // benchmarks.
            cupsRasterWritePixels(pRaster, const_cast<uint8_t*>(page.data()) + static_cast<size_t>(y) * header.cupsBytesPerLine,
                                  header.cupsBytesPerLine);
        }
        cupsRasterClose(pRaster);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.SetLabel(state.range(0) == 0 ? "text page" : "photo page");
}
// The white page is not registered here, and the two-way label above relies on that.
BENCHMARK(BM_CupsWritePage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Throughput counts the three RGB bytes read per pixel, not the one grey byte written.
void BM_RgbToGray(benchmark::State& state) {
    const std::vector<uint8_t> line = LineOfKind(static_cast<int>(state.range(0)));
    std::vector<uint8_t> grey(kBenchWidth);
    for (auto _ : state) {
        RgbToGray(grey.data(), line.data(), kBenchWidth);
        benchmark::DoNotOptimize(grey.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
    state.SetLabel(KindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RgbToGray)->Arg(0)->Arg(1);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
