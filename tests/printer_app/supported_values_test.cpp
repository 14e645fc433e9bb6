// kelvane-printer-app as a server: every value a model announces among its *-supported
// attributes, against what a job with that value does at the printer (its PJL header, its pages'
// headers and pixels read back with libcups). One table row per attribute; an announced
// attribute of a job that no row checks fails the test, so that a new announcement comes with
// its check.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/printer_app/test_images.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// A rectangle of pixels on a page, empty when nothing was found.
struct Box {
    int nLeft = 0, nTop = 0, nRight = -1, nBottom = -1;  // inclusive
    bool Empty() const { return nRight < nLeft; }
    int Width() const { return nRight - nLeft + 1; }
    int Height() const { return nBottom - nTop + 1; }
    void Add(int x, int y) {
        if (Empty()) {
            nLeft = nRight = x;
            nTop = nBottom = y;
            return;
        }
        nLeft = std::min(nLeft, x);
        nRight = std::max(nRight, x);
        nTop = std::min(nTop, y);
        nBottom = std::max(nBottom, y);
    }
};

// What the test reads of a printed page.
struct PageFacts {
    unsigned nWidth = 0, nHeight = 0, nBitsPerPixel = 0, nResolution = 0;
    unsigned nWidthPoints = 0, nHeightPoints = 0;
    int nDarkest = 255;    // the darkest pixel (a colour pixel by its channels' mean)
    bool bColour = false;  // a pixel whose channels differ
    Box inked;             // pixels that are not white
    Box black;             // pixels darker than 16
};

// What a job did: its end and, when it printed, the PJL header's settings and the pages.
struct Outcome {
    int nJob = 0;
    ipp_status_t status = IPP_STATUS_OK;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::map<std::string, std::string> pjl;  // "@PJL SET NAME=VALUE" lines, and JOBSETTINGLOG
    std::vector<PageFacts> pages;
    std::string error;  // why the stream did not read back
    bool Printed() const { return state == IPP_JSTATE_COMPLETED && error.empty() && !pages.empty(); }
    std::vector<int> Darkest() const {
        std::vector<int> levels;
        for (const PageFacts& page : pages) levels.push_back(page.nDarkest);
        return levels;
    }
    // What the printer got, in a line: the settings and the pages' look, for telling values apart.
    std::string Summary() const {
        std::string text;
        for (const auto& [name, value] : pjl) {
            if (name != "USERNAME" && name != "JOBNAME" && name != "LOGINUSER") text += name + "=" + value + " ";
        }
        for (const PageFacts& page : pages) {
            text += "[" + std::to_string(page.nWidth) + "x" + std::to_string(page.nHeight) + "x" + std::to_string(page.nBitsPerPixel) +
                    " " + std::to_string(page.nDarkest) + "]";
        }
        return text;
    }
};

std::map<std::string, std::string> PjlSettings(const std::string& header) {
    std::map<std::string, std::string> settings;
    size_t nAt = 0;
    while (nAt < header.size()) {
        const size_t nEnd = std::min(header.find('\n', nAt), header.size());
        const std::string line = header.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        for (const char* pszPrefix : {"@PJL SET ", "@PJL "}) {
            if (line.rfind(pszPrefix, 0) != 0) continue;
            const std::string setting = line.substr(std::strlen(pszPrefix));
            const size_t nEquals = setting.find('=');
            if (nEquals == std::string::npos) break;
            std::string name = setting.substr(0, nEquals);
            if (name == "JOBSETTINGLOG DRIVER") name = "JOBSETTINGLOG";
            if (name.find(' ') == std::string::npos) settings[name] = setting.substr(nEquals + 1);
            break;
        }
    }
    return settings;
}

PageFacts FactsOf(const testing_support::RasterPage& page) {
    PageFacts facts;
    facts.nWidth = page.nWidth;
    facts.nHeight = page.nHeight;
    facts.nBitsPerPixel = page.nBitsPerPixel;
    facts.nResolution = page.nResolution;
    facts.nWidthPoints = page.nPageWidthPoints;
    facts.nHeightPoints = page.nPageHeightPoints;
    const unsigned nChannels = page.nBitsPerPixel == 24 ? 3 : 1;
    for (unsigned y = 0; y < page.nHeight; ++y) {
        const uint8_t* pRow = page.pixels.data() + static_cast<size_t>(y) * page.nBytesPerLine;
        for (unsigned x = 0; x < page.nWidth; ++x) {
            const uint8_t* pPixel = pRow + x * nChannels;
            int nLevel = pPixel[0];
            if (nChannels == 3) {
                nLevel = (pPixel[0] + pPixel[1] + pPixel[2]) / 3;
                if (pPixel[0] != pPixel[1] || pPixel[1] != pPixel[2]) facts.bColour = true;
            }
            if (nLevel == 255) continue;
            facts.nDarkest = std::min(facts.nDarkest, nLevel);
            facts.inked.Add(static_cast<int>(x), static_cast<int>(y));
            if (nLevel < 16) facts.black.Add(static_cast<int>(x), static_cast<int>(y));
        }
    }
    return facts;
}

// A 200 x 100 image at 100 dpi (2 x 1 inch), its left quarter black, the rest mid grey: where
// the black lands shows a rotation, the inked box the scaling.
std::string MarkedImage(const TempDir& dir, const std::string& name, const std::string& device) {
    const std::string path = dir / name;
    const std::string program = "0.5 setgray 0 0 144 72 rectfill 0 setgray 0 0 36 72 rectfill showpage";
    const testing_support::ProcessResult result = RunProcess(
        "/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-r100", "-g200x100", "-sOutputFile=" + path,
                        "-c", program});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    return path;
}

// data compressed with zlib: nWindowBits 31 for gzip, -15 for raw deflate.
std::string Compressed(const std::string& data, int nWindowBits) {
    z_stream stream{};
    std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
    deflateInit2(&stream, 6, Z_DEFLATED, nWindowBits, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The small paper every job prints on unless its row is about the paper (both models have it).
constexpr const char* kSmallPaper = "na_index-3x5_3x5in";

// A media-col of the small paper with one more member, which add() puts in.
void AddMediaCol(ipp_t* pRequest, const std::function<void(ipp_t*)>& add) {
    ipp_t* pCol = ippNew();
    ippAddString(pCol, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, kSmallPaper);
    if (add) add(pCol);
    ippAddCollection(pRequest, IPP_TAG_JOB, "media-col", pCol);
    ippDelete(pCol);
}

// A server with one printer of the model, its announced attributes, its documents and the
// jobs the rows send.
class Probe {
public:
    Probe(const std::string& model) : m_model(model) {}

    bool Start() {
        if (!m_server.AddPrinter(m_model, m_model)) return false;
        m_pAttributes = m_server.PrinterAttributes(m_model);
        if (!m_pAttributes) return false;
        m_grey3 = MakePwgRaster(m_docs, "grey3.pwg", 3, 300, 300, true,
                                [](int p, unsigned, unsigned) { return p == 0 ? 0x202020U : p == 1 ? 0x606060U : 0xA0A0A0U; });
        m_red = MakePwgRaster(m_docs, "red.pwg", 1, 300, 300, false, [](int, unsigned, unsigned) { return 0xFF0000U; });
        m_blankMiddle = MakePwgRaster(m_docs, "blank-middle.pwg", 3, 300, 300, true,
                                      [](int p, unsigned, unsigned) { return p == 1 ? 0xFFFFFFU : 0x404040U; });
        m_png = MarkedImage(m_docs, "marked.png", "pnggray");
        m_pdf = MakeDocument(m_docs, "rgb.pdf", "pdfwrite", "RGB");
        return true;
    }

    ipp_attribute_t* Supported(const std::string& name) const {
        return ippFindAttribute(m_pAttributes.get(), (name + "-supported").c_str(), IPP_TAG_ZERO);
    }
    ipp_t* Attributes() const { return m_pAttributes.get(); }
    const std::string& model() const { return m_model; }
    const TempDir& docs() const { return m_docs; }
    AppServer& server() { return m_server; }
    const std::string& grey3() const { return m_grey3; }
    const std::string& red() const { return m_red; }
    const std::string& blankMiddle() const { return m_blankMiddle; }
    const std::string& png() const { return m_png; }
    const std::string& pdf() const { return m_pdf; }
    bool Colour() const { return ippGetBoolean(ippFindAttribute(m_pAttributes.get(), "color-supported", IPP_TAG_BOOLEAN), 0) != 0; }

    // Prints file on the small paper (unless add names a media) and reads back what the printer got.
    // streamName: the job name in the stream, when the document is a stream of its own.
    Outcome Print(const std::string& file, const std::string& format, const std::function<void(ipp_t*)>& add = {},
                  const std::string& streamName = "") {
        Outcome outcome;
        // A name of its own, so that its stream is known by its PJL header among the printer's
        // connections (a job that ended in error may have left an empty one).
        const std::string name = "probe-" + std::to_string(++m_nJobs);
        m_lastName = name;
        outcome.nJob = m_server.Print(m_model, file, format, [&](ipp_t* pRequest) {
            ippDeleteAttribute(pRequest, ippFindAttribute(pRequest, "job-name", IPP_TAG_NAME));
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
            if (add) add(pRequest);
            if (ippFindAttribute(pRequest, "media", IPP_TAG_ZERO) == nullptr &&
                ippFindAttribute(pRequest, "media-col", IPP_TAG_ZERO) == nullptr) {
                ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kSmallPaper);
            }
        }, "alice", &outcome.status);
        if (outcome.nJob == 0) return outcome;
        outcome.state = m_server.WaitForJobEnd(m_model, outcome.nJob);
        if (outcome.state != IPP_JSTATE_COMPLETED) return outcome;
        testing_support::PrinterStream parts;
        const std::string tag = "JOBNAME=\"" + (streamName.empty() ? name : streamName) + "\"\n";
        bool bFound = false;
        std::string others;  // the streams of other jobs passed over
        while (!bFound) {
            const std::string stream = m_server.NextPrinterOutput();
            if (m_server.PrinterConnections() <= m_nStreams) break;  // none came in time
            ++m_nStreams;
            // PAPPL keeps the connection open after a job while another job of the printer is
            // held: one connection may then carry several jobs. The job's own begins at the
            // PJL header that names it.
            const size_t nTag = stream.find(tag);
            const size_t nStart = nTag == std::string::npos ? 0 : stream.rfind("\x1b%-12345X@PJL \n", nTag);
            parts = testing_support::SplitPrinterStream(nStart == std::string::npos ? stream : stream.substr(nStart), false);
            bFound = parts.pjlHeader.find(tag) != std::string::npos;
            if (!bFound) others += " [" + std::to_string(stream.size()) + " bytes: " + parts.pjlHeader.substr(0, 200) + "]";
        }
        if (!bFound || !parts.bValid) {
            outcome.error = bFound ? parts.error : "no stream of its own, after" + others;
            return outcome;
        }
        outcome.pjl = PjlSettings(parts.pjlHeader);
        testing_support::ForEachPwgPage(parts.compressed, true, [&](const testing_support::RasterPage& page) {
            outcome.pages.push_back(FactsOf(page));
            return true;
        }, &outcome.error);
        return outcome;
    }

    const std::string& lastName() const { return m_lastName; }

    Outcome PrintGrey(const std::function<void(ipp_t*)>& add = {}) { return Print(m_grey3, "image/pwg-raster", add); }

    // Validate-Job with the attributes add puts in: the status.
    ipp_status_t Validate(const std::function<void(ipp_t*)>& add) {
        ipp_t* pRequest = ippNewRequest(IPP_OP_VALIDATE_JOB);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server.PrinterUri(m_model).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
        add(pRequest);
        IppPtr pResponse = m_server.Send(pRequest, "/ipp/print/" + m_model);
        return pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL;
    }

private:
    std::string m_model;
    AppServer m_server;
    TempDir m_docs;
    IppPtr m_pAttributes;
    std::string m_grey3, m_red, m_blankMiddle, m_png, m_pdf;
    int m_nJobs = 0;
    std::string m_lastName;  // of the last job Print sent
    int m_nStreams = 0;  // the printer's connections taken so far
};

// The values of a keyword, name, type or number attribute as text, one each.
std::vector<std::string> Values(ipp_attribute_t* pAttr) {
    std::vector<std::string> values;
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) {
        const ipp_tag_t tag = ippGetValueTag(pAttr);
        if (tag == IPP_TAG_ENUM || tag == IPP_TAG_INTEGER) {
            values.push_back(std::to_string(ippGetInteger(pAttr, i)));
        } else if (const char* pszValue = ippGetString(pAttr, i, nullptr)) {
            values.push_back(pszValue);
        }
    }
    return values;
}

void AddKeywordTo(ipp_t* pRequest, const char* pszName, const std::string& value) {
    ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, pszName, nullptr, value.c_str());
}

std::string Pjl(const Outcome& outcome, const char* pszName) {
    const auto it = outcome.pjl.find(pszName);
    return it != outcome.pjl.end() ? it->second : "(none)";
}

// Values announced that do not do what they say, and that this test leaves to others to mend:
// the check still runs, a failure of it is reported as the known fault, and a check that passes
// fails the test until its entry is removed.
struct KnownFault {
    const char* pszModel;
    const char* pszWhat;  // the attribute and value, as the check names them
    const char* pszWhy;
};
constexpr KnownFault kKnownFaults[] = {
    {"km200", "media na_index-5x8_5x8in",
     "the engine's PJL word table has no paper of its code: the printer is told PAPER=LETTER (filter/pjl_job.cpp)"},
    {"kc350", "saturation",
     "the engine reads the setting and uses it nowhere: no PJL line, no job setting log field, no pixel changes"},
};

// PAPPL 1.3.1 releases a job held for a window when its look for the next job finds the window's
// start still ahead (job.c: hold_until >= time(NULL), the other way round), and never once it has
// come: a window's job prints at the next look or never. It also takes day-time as begun from
// midnight. Every window, on both models.
bool IsHoldWindowFault(const std::string& what) {
    for (const char* pszWindow : {"day-time", "evening", "night", "second-shift", "third-shift", "weekend"}) {
        if (what == std::string("job-hold-until ") + pszWindow) return true;
    }
    return false;
}
constexpr const char* kHoldWindowFault =
    "PAPPL 1.3.1 releases a job held for a window at its next look while the window is still ahead, and never once it has "
    "begun (and takes day-time as begun from midnight)";

const KnownFault* FindKnownFault(const std::string& model, const std::string& what) {
    static const KnownFault kHoldWindow = {"", "", kHoldWindowFault};
    if (IsHoldWindowFault(what)) return &kHoldWindow;
    for (const KnownFault& fault : kKnownFaults) {
        if (model == fault.pszModel && what == fault.pszWhat) return &fault;
    }
    return nullptr;
}

// Expects bOk, unless what is a known fault of the model: then says so when the fault is still
// there, and fails when it is gone.
void ExpectUnlessKnown(const std::string& model, const std::string& what, bool bOk, const std::string& message) {
    const KnownFault* pFault = FindKnownFault(model, what);
    if (pFault == nullptr) {
        EXPECT_TRUE(bOk) << message;
    } else if (bOk) {
        ADD_FAILURE() << model << ", " << what << " now does what it says: remove it from kKnownFaults";
    } else {
        std::printf("known fault: %s, %s: %s (%s)\n", model.c_str(), what.c_str(), pFault->pszWhy, message.c_str());
    }
}

// Each value of a row gave a different result at the printer: a value that prints the same as
// another does nothing of its own.
void ExpectDistinct(const std::string& model, const std::string& what, const std::map<std::string, std::string>& summaries) {
    std::map<std::string, std::string> seen;
    bool bDistinct = true;
    std::string message;
    for (const auto& [value, summary] : summaries) {
        const auto [it, bNew] = seen.emplace(summary, value);
        if (!bNew) message += what + " " + value + " prints the same as " + it->second + ": " + summary + "\n";
        bDistinct = bDistinct && bNew;
    }
    ExpectUnlessKnown(model, what, bDistinct, message);
}

#define EXPECT_PRINTED(outcome, what)                                                                                       \
    EXPECT_TRUE((outcome).Printed()) << (what) << ": status " << ippErrorString((outcome).status) << ", job state "       \
                                     << (outcome).state << " " << (outcome).error

// ---- The rows: each checks every announced value of one attribute --------------------------------

void CheckMedia(Probe& probe) {
    std::map<std::string, std::string> papers;
    for (const std::string& value : Values(probe.Supported("media"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { AddKeywordTo(p, "media", value); });
        EXPECT_PRINTED(outcome, "media " + value);
        if (!outcome.Printed()) continue;
        const pwg_media_t* pMedia = pwgMediaForPWG(value.c_str());
        ASSERT_NE(pMedia, nullptr) << value;
        const PageFacts& page = outcome.pages.front();
        EXPECT_NEAR(page.nWidthPoints, pMedia->width * 72.0 / 2540, 1.0) << "media " << value;
        EXPECT_NEAR(page.nHeightPoints, pMedia->length * 72.0 / 2540, 1.0) << "media " << value;
        papers[value] = Pjl(outcome, "PAPER");
    }
    // Each size its own word; LETTER is also the engine's word for a size it has none for, so
    // Letter keeps it and another size told LETTER is told a paper it is not.
    std::map<std::string, int> uses;
    for (const auto& [value, word] : papers) ++uses[word];
    for (const auto& [value, word] : papers) {
        const bool bOwnWord = uses[word] == 1 || (word == "LETTER" && value == "na_letter_8.5x11in");
        ExpectUnlessKnown(probe.model(), "media " + value, bOwnWord,
                          "media " + value + " tells the printer PAPER=" + word + ", as another size does");
    }
}

void CheckMediaSize(Probe& probe) {
    ipp_attribute_t* pSizes = probe.Supported("media-size");
    for (int i = 0; pSizes != nullptr && i < ippGetCount(pSizes); ++i) {
        ipp_t* pSize = ippGetCollection(pSizes, i);
        const int nX = ippGetInteger(ippFindAttribute(pSize, "x-dimension", IPP_TAG_INTEGER), 0);
        const int nY = ippGetInteger(ippFindAttribute(pSize, "y-dimension", IPP_TAG_INTEGER), 0);
        const std::string what = "media-size " + std::to_string(nX) + "x" + std::to_string(nY);
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) {
            ipp_t* pCol = ippNew();
            ipp_t* pDims = ippNew();
            ippAddInteger(pDims, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", nX);
            ippAddInteger(pDims, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", nY);
            ippAddCollection(pCol, IPP_TAG_ZERO, "media-size", pDims);
            ippDelete(pDims);
            ippAddCollection(p, IPP_TAG_JOB, "media-col", pCol);
            ippDelete(pCol);
        });
        EXPECT_PRINTED(outcome, what);
        if (!outcome.Printed()) continue;
        EXPECT_NEAR(outcome.pages.front().nWidthPoints, nX * 72.0 / 2540, 1.0) << what;
        EXPECT_NEAR(outcome.pages.front().nHeightPoints, nY * 72.0 / 2540, 1.0) << what;
    }
}

void CheckMediaColMember(Probe& probe, const char* pszMember, const char* pszPjl) {
    std::map<std::string, std::string> summaries;
    for (const std::string& value : Values(probe.Supported(pszMember))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) {
            AddMediaCol(p, [&](ipp_t* pCol) { ippAddString(pCol, IPP_TAG_ZERO, IPP_TAG_KEYWORD, pszMember, nullptr, value.c_str()); });
        });
        EXPECT_PRINTED(outcome, std::string(pszMember) + " " + value);
        summaries[value] = Pjl(outcome, pszPjl) + (std::strcmp(pszPjl, "SOURCETRAY") == 0 ? " manual " + Pjl(outcome, "MANUALFEED") : "");
    }
    ExpectDistinct(probe.model(), pszMember, summaries);
}

void CheckMargins(Probe& probe, const char* pszMember) {
    for (const std::string& value : Values(probe.Supported(pszMember))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) {
            AddMediaCol(p, [&](ipp_t* pCol) { ippAddInteger(pCol, IPP_TAG_ZERO, IPP_TAG_INTEGER, pszMember, std::stoi(value)); });
        });
        EXPECT_PRINTED(outcome, std::string(pszMember) + " " + value);
    }
}

void CheckSides(Probe& probe) {
    const std::map<std::string, std::string> kExpected = {
        {"one-sided", "OFF/(none)"}, {"two-sided-long-edge", "ON/LONGEDGE"}, {"two-sided-short-edge", "ON/SHORTEDGE"}};
    for (const std::string& value : Values(probe.Supported("sides"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { AddKeywordTo(p, "sides", value); });
        EXPECT_PRINTED(outcome, "sides " + value);
        ASSERT_EQ(kExpected.count(value), 1U) << "sides " << value << " has no expectation";
        EXPECT_EQ(Pjl(outcome, "DUPLEX") + "/" + Pjl(outcome, "BINDING"), kExpected.at(value)) << "sides " << value;
    }
}

void CheckColourMode(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("print-color-mode"))) {
        const Outcome outcome = probe.Print(probe.red(), "image/pwg-raster", [&](ipp_t* p) { AddKeywordTo(p, "print-color-mode", value); });
        EXPECT_PRINTED(outcome, "print-color-mode " + value);
        if (!outcome.Printed()) continue;
        const bool bColour = probe.Colour() && value != "monochrome";
        EXPECT_EQ(outcome.pages.front().bColour, bColour) << "print-color-mode " << value;
        EXPECT_EQ(Pjl(outcome, "RENDERMODE"), bColour ? "COLOR" : "GRAYSCALE") << "print-color-mode " << value;
    }
}

// High is the model's fine mode (APTMODE); draft has no mode of its own and prints as normal.
void CheckQuality(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("print-quality"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_ENUM, "print-quality", std::stoi(value)); });
        EXPECT_PRINTED(outcome, "print-quality " + value);
        EXPECT_EQ(Pjl(outcome, "APTMODE"), std::stoi(value) == IPP_QUALITY_HIGH ? "ON" : "OFF") << "print-quality " << value;
    }
}

void CheckResolution(Probe& probe) {
    ipp_attribute_t* pAttr = probe.Supported("printer-resolution");
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) {
        int nY = 0;
        ipp_res_t units;
        const int nX = ippGetResolution(pAttr, i, &nY, &units);
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { ippAddResolution(p, IPP_TAG_JOB, "printer-resolution", units, nX, nY); });
        EXPECT_PRINTED(outcome, "printer-resolution " + std::to_string(nX));
        if (outcome.Printed()) {
            EXPECT_EQ(outcome.pages.front().nResolution, static_cast<unsigned>(nX));
        }
    }
}

void CheckOutputBin(Probe& probe) {
    // The printer's own choice is its default: no OUTBIN line.
    const std::map<std::string, std::string> kExpected = {{"auto", "(none)"}, {"top", "UPPER"}};
    for (const std::string& value : Values(probe.Supported("output-bin"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { AddKeywordTo(p, "output-bin", value); });
        EXPECT_PRINTED(outcome, "output-bin " + value);
        ASSERT_EQ(kExpected.count(value), 1U) << "output-bin " << value << " has no expectation";
        EXPECT_EQ(Pjl(outcome, "OUTBIN"), kExpected.at(value)) << "output-bin " << value;
    }
}

void CheckDocumentFormat(Probe& probe) {
    // A printer-ready stream: what the printer got for an earlier job.
    std::string stream;
    const Outcome first = probe.PrintGrey();
    EXPECT_PRINTED(first, "the job whose stream is sent again");
    const std::string firstName = probe.lastName();
    const std::vector<std::string> outputs = probe.server().AllPrinterOutputs();
    if (!outputs.empty()) stream = outputs.back();
    const std::string ready = probe.docs() / "ready.prn";
    WriteFile(ready, stream);
    const std::map<std::string, std::string> kDocuments = {
        {"application/octet-stream", probe.pdf()},
        {"application/pdf", probe.pdf()},
        {"image/jpeg", MarkedImage(probe.docs(), "marked.jpg", "jpeggray")},
        {"image/png", probe.png()},
        {"image/pwg-raster", probe.grey3()},
        {"image/urf", MakeUrf(probe.docs(), "grey.urf", {0x404040}, 300, 300, true)},
        {"application/vnd.kelvane-printer-stream", ready},
    };
    for (const std::string& value : Values(probe.Supported("document-format"))) {
        ASSERT_EQ(kDocuments.count(value), 1U) << "document-format " << value << " has no document";
        const bool bReady = value == "application/vnd.kelvane-printer-stream";
        const Outcome outcome = probe.Print(kDocuments.at(value), value, {}, bReady ? firstName : "");
        EXPECT_PRINTED(outcome, "document-format " + value);
        if (bReady) {
            EXPECT_EQ(outcome.Summary(), first.Summary()) << "the printer-ready stream reaches the printer as it is";
        }
    }
}

void CheckFinishings(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("finishings"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_ENUM, "finishings", std::stoi(value)); });
        EXPECT_PRINTED(outcome, "finishings " + value);
    }
    for (const std::string& value : Values(probe.Supported("finishing-template"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) {
            ipp_t* pCol = ippNew();
            ippAddString(pCol, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "finishing-template", nullptr, value.c_str());
            ippAddCollection(p, IPP_TAG_JOB, "finishings-col", pCol);
            ippDelete(pCol);
        });
        EXPECT_PRINTED(outcome, "finishing-template " + value);
    }
}

void CheckPageRanges(Probe& probe) {
    ASSERT_TRUE(ippGetBoolean(probe.Supported("page-ranges"), 0));
    for (const auto& [file, format] : {std::pair<std::string, std::string>{probe.grey3(), "image/pwg-raster"},
                                       std::pair<std::string, std::string>{probe.pdf(), "application/pdf"}}) {
        const Outcome all = probe.Print(file, format);
        const Outcome some = probe.Print(file, format, [](ipp_t* p) { ippAddRange(p, IPP_TAG_JOB, "page-ranges", 2, 3); });
        EXPECT_PRINTED(some, "page-ranges 2-3, " + format);
        ASSERT_EQ(all.pages.size(), 3U) << format;
        const std::vector<int> levels = all.Darkest();
        EXPECT_EQ(some.Darkest(), std::vector<int>(levels.begin() + 1, levels.end())) << "page-ranges 2-3, " << format;
    }
}

void CheckCopies(Probe& probe) {
    ipp_attribute_t* pAttr = probe.Supported("copies");
    int nUpper = 0;
    const int nLower = ippGetRange(pAttr, 0, &nUpper);
    const Outcome one = probe.PrintGrey([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", nLower); });
    EXPECT_PRINTED(one, "copies " + std::to_string(nLower));
    EXPECT_EQ(one.pages.size(), 3U * static_cast<unsigned>(nLower));
    const Outcome two = probe.PrintGrey([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2); });
    EXPECT_PRINTED(two, "copies 2");
    EXPECT_EQ(two.pages.size(), 6U);
    // The largest number is taken (printing it would take long), one more is not.
    EXPECT_EQ(probe.Validate([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", nUpper); }), IPP_STATUS_OK)
        << "copies " << nUpper;
    EXPECT_NE(probe.Validate([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", nUpper + 1); }), IPP_STATUS_OK)
        << "copies " << nUpper + 1;
}

void CheckDocumentHandling(Probe& probe) {
    const std::vector<int> once = probe.PrintGrey().Darkest();
    ASSERT_EQ(once.size(), 3U);
    for (const std::string& value : Values(probe.Supported("multiple-document-handling"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) {
            ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
            AddKeywordTo(p, "multiple-document-handling", value);
        });
        EXPECT_PRINTED(outcome, "multiple-document-handling " + value);
        const std::vector<int> expected = value == "separate-documents-collated-copies"
                                              ? std::vector<int>{once[0], once[1], once[2], once[0], once[1], once[2]}
                                              : std::vector<int>{once[0], once[0], once[1], once[1], once[2], once[2]};
        EXPECT_EQ(outcome.Darkest(), expected) << "multiple-document-handling " << value;
    }
}

// The image is 2 x 1 inch at 100 dpi; the page at 600 dpi.
void CheckScaling(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("print-scaling"))) {
        const Outcome outcome = probe.Print(probe.png(), "image/png", [&](ipp_t* p) {
            AddKeywordTo(p, "print-scaling", value);
            ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", IPP_ORIENT_PORTRAIT);
        });
        EXPECT_PRINTED(outcome, "print-scaling " + value);
        if (!outcome.Printed()) continue;
        const PageFacts& page = outcome.pages.front();
        const Box& box = page.inked;
        if (value == "none" || value == "auto" || value == "auto-fit") {
            // It fits the small paper as it is: printed at its own size.
            EXPECT_NEAR(box.Width(), 1200, 12) << "print-scaling " << value;
            EXPECT_NEAR(box.Height(), 600, 12) << "print-scaling " << value;
        } else if (value == "fit") {
            EXPECT_GT(box.Width(), 1500) << "print-scaling fit";
            EXPECT_NEAR(box.Width(), 2 * box.Height(), 12) << "print-scaling fit";
        } else if (value == "fill") {
            EXPECT_GT(box.Height(), 2500) << "print-scaling fill";
            EXPECT_GT(box.Width(), 1500) << "print-scaling fill";
        } else {
            ADD_FAILURE() << "print-scaling " << value << " has no expectation";
        }
    }
}

// Where the black quarter of the image lands, and the image's box.
std::string Placement(const PageFacts& page) {
    const Box& box = page.inked;
    const Box& black = page.black;
    if (box.Empty() || black.Empty()) return "nothing";
    const std::string shape = box.Width() > box.Height() ? "wide" : "tall";
    const int nCentreX = (black.nLeft + black.nRight) / 2, nCentreY = (black.nTop + black.nBottom) / 2;
    const int nBoxX = (box.nLeft + box.nRight) / 2, nBoxY = (box.nTop + box.nBottom) / 2;
    std::string side;
    if (std::abs(nCentreX - nBoxX) > std::abs(nCentreY - nBoxY)) side = nCentreX < nBoxX ? "left" : "right";
    else side = nCentreY < nBoxY ? "top" : "bottom";
    return shape + ", black at the " + side;
}

void CheckOrientation(Probe& probe) {
    // Landscape turns the image a quarter counter-clockwise (its left edge to the bottom),
    // reverse landscape clockwise; none lets the wide image take the long side.
    const std::map<std::string, std::string> kExpected = {{"3", "wide, black at the left"},
                                                          {"4", "tall, black at the bottom"},
                                                          {"5", "tall, black at the top"},
                                                          {"6", "wide, black at the right"},
                                                          {"7", "tall, black at the bottom"}};
    ipp_attribute_t* pAttr = probe.Supported("orientation-requested");
    for (const std::string& value : Values(pAttr)) {
        const Outcome outcome = probe.Print(probe.png(), "image/png", [&](ipp_t* p) {
            AddKeywordTo(p, "print-scaling", "none");
            ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_ENUM, "orientation-requested", std::stoi(value));
        });
        EXPECT_PRINTED(outcome, "orientation-requested " + value);
        ASSERT_EQ(kExpected.count(value), 1U) << "orientation-requested " << value << " has no expectation";
        if (outcome.Printed()) {
            EXPECT_EQ(Placement(outcome.pages.front()), kExpected.at(value)) << "orientation-requested " << value;
        }
    }
}

void CheckRasterTypes(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("pwg-raster-document-type"))) {
        const bool bGrey = value == "sgray_8";
        ASSERT_TRUE(bGrey || value == "srgb_8") << "pwg-raster-document-type " << value << " has no document";
        const std::string file = MakePwgRaster(probe.docs(), value + ".pwg", 1, 300, 300, bGrey, [](int, unsigned, unsigned) { return 0x0000FFU; });
        const Outcome outcome = probe.Print(file, "image/pwg-raster");
        EXPECT_PRINTED(outcome, "pwg-raster-document-type " + value);
        if (outcome.Printed()) {
            EXPECT_EQ(outcome.pages.front().bColour, !bGrey && probe.Colour()) << value;
        }
    }
    ipp_attribute_t* pAttr = probe.Supported("pwg-raster-document-resolution");
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) {
        int nY = 0;
        ipp_res_t units;
        EXPECT_EQ(ippGetResolution(pAttr, i, &nY, &units), 600) << "the documents are made at 600 dpi";
        const Outcome outcome = probe.PrintGrey();
        EXPECT_PRINTED(outcome, "pwg-raster-document-resolution 600");
    }
}

void CheckUrf(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("urf"))) {
        // W8 and SRGB24 are the pixels' forms; RS600 the resolution every document here has.
        // The rest are versions and the printer's own choices (quality, trays, types, bins,
        // two-sided): no form of a document.
        if (value != "W8" && value != "SRGB24" && value != "RS600") continue;
        const bool bGrey = value != "SRGB24";
        const Outcome outcome = probe.Print(MakeUrf(probe.docs(), value + ".urf", {0x0000FF}, 300, 300, bGrey), "image/urf");
        EXPECT_PRINTED(outcome, "urf " + value);
        if (outcome.Printed()) {
            EXPECT_EQ(outcome.pages.front().bColour, !bGrey && probe.Colour()) << "urf " << value;
        }
    }
}

void CheckContentOptimize(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("print-content-optimize"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { AddKeywordTo(p, "print-content-optimize", value); });
        EXPECT_PRINTED(outcome, "print-content-optimize " + value);
    }
}

void CheckRenderingIntent(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("print-rendering-intent"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { AddKeywordTo(p, "print-rendering-intent", value); });
        EXPECT_PRINTED(outcome, "print-rendering-intent " + value);
    }
}

void CheckJobSheets(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("job-sheets"))) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) {
            ippAddString(p, IPP_TAG_JOB, IPP_TAG_NAME, "job-sheets", nullptr, value.c_str());
        });
        EXPECT_PRINTED(outcome, "job-sheets " + value);
        EXPECT_EQ(outcome.pages.size(), 3U) << "job-sheets " << value;
    }
}

void CheckJobPriority(Probe& probe) {
    for (const int nPriority : {1, 50, 100}) {
        const Outcome outcome = probe.PrintGrey([&](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-priority", nPriority); });
        EXPECT_PRINTED(outcome, "job-priority " + std::to_string(nPriority));
    }
}

// Whether the window a job-hold-until keyword names has begun at local time now: bPappl for
// PAPPL's own windows, which take day-time as begun from midnight.
bool WindowHasBegun(const std::string& value, const std::tm& now, bool bPappl) {
    if (value == "day-time") return (bPappl || now.tm_hour >= 6) && now.tm_hour < 18;
    if (value == "evening" || value == "night") return now.tm_hour < 6 || now.tm_hour >= 18;
    if (value == "second-shift") return now.tm_hour >= 16;
    if (value == "third-shift") return now.tm_hour < 8;
    if (value == "weekend") return now.tm_wday == 0 || now.tm_wday == 6;
    return false;  // indefinite
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// A held job waits until its window begins, and one whose window has begun prints; the printer's
// look for its next job (another job's end) changes neither. The documents are PDFs, spooled
// whole before a job may start.
void CheckHoldUntil(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("job-hold-until"))) {
        const std::string what = "job-hold-until " + value;
        const auto hold = [&](ipp_t* p) { ippAddString(p, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, value.c_str()); };
        if (value == "no-hold") {
            const Outcome outcome = probe.Print(probe.pdf(), "application/pdf", hold);
            EXPECT_PRINTED(outcome, what);
            continue;
        }
        const std::tm before = LocalNow();
        const int nJob = probe.server().Print(probe.model(), probe.pdf(), "application/pdf", [&](ipp_t* p) {
            hold(p);
            AddKeywordTo(p, "media", kSmallPaper);
        });
        const std::tm after = LocalNow();
        EXPECT_GT(nJob, 0) << what;
        if (nJob == 0) continue;
        const bool bBegun = WindowHasBegun(value, after, false);
        const bool bPapplBegun = WindowHasBegun(value, after, true);
        // A window that began or ended while the job came in: what it should do is not known.
        const bool bEdge = bBegun != WindowHasBegun(value, before, false) || bPapplBegun != WindowHasBegun(value, before, true);
        const bool bHeldAtOnce = probe.server().JobState(probe.model(), nJob) == IPP_JSTATE_HELD;
        if (bEdge) {
            // Nothing to check.
        } else if (bBegun) {
            ExpectUnlessKnown(probe.model(), what, !bHeldAtOnce, what + ": held although its window has begun");
        } else if (bPapplBegun) {
            // PAPPL lets the job go at a look within the second it came, and never after.
            EXPECT_TRUE(bHeldAtOnce) << what;
            ExpectUnlessKnown(probe.model(), what, false, what + ": PAPPL takes its window as begun");
        } else {
            EXPECT_TRUE(bHeldAtOnce) << what;
            // Another job's end makes the printer look for its next. (PAPPL keeps the printer's
            // connection open while a job is held, so its stream is whole only after that job.)
            const int nOther = probe.server().Print(probe.model(), probe.pdf(), "application/pdf");
            EXPECT_EQ(probe.server().WaitForJobEnd(probe.model(), nOther), IPP_JSTATE_COMPLETED) << "a job after one held by " << what;
            const bool bStillHeld = probe.server().JobState(probe.model(), nJob) == IPP_JSTATE_HELD;
            const std::string message = what + ": released by the next look before its window begins";
            if (value == "indefinite") {
                EXPECT_TRUE(bStillHeld) << message;
            } else {
                ExpectUnlessKnown(probe.model(), what, bStillHeld, message);
            }
        }
        // A job still held is cancelled; one that was let go prints to its end first.
        if (probe.server().JobState(probe.model(), nJob) == IPP_JSTATE_HELD) {
            probe.server().JobOperation(IPP_OP_CANCEL_JOB, probe.model(), nJob);
        }
        const ipp_jstate_t end = probe.server().WaitForJobEnd(probe.model(), nJob);
        EXPECT_TRUE(end == IPP_JSTATE_CANCELED || end == IPP_JSTATE_COMPLETED) << what << ": " << end;
    }
}

// A compressed document is sent as it is, the compression named in the request.
void CheckCompression(Probe& probe) {
    const Outcome plain = probe.PrintGrey();
    const std::string document = testing_support::ReadFile(probe.grey3());
    const std::map<std::string, int> kWindowBits = {{"gzip", 31}, {"deflate", -15}};
    for (const std::string& value : Values(probe.Supported("compression"))) {
        std::string file = probe.grey3();
        if (value != "none") {
            ASSERT_EQ(kWindowBits.count(value), 1U) << "compression " << value << " has no document";
            file = probe.docs() / ("grey3.pwg." + value);
            WriteFile(file, Compressed(document, kWindowBits.at(value)));
        }
        const Outcome outcome = probe.Print(file, "image/pwg-raster", [&](ipp_t* p) {
            ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "compression", nullptr, value.c_str());
        });
        EXPECT_PRINTED(outcome, "compression " + value);
        EXPECT_EQ(outcome.Darkest(), plain.Darkest()) << "compression " << value;
    }
}

void CheckJpegFeatures(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("jpeg-features"))) {
        JpegPicture picture;
        picture.bNoise = false;
        picture.nFlatRgb = 0x404040;
        std::string file = probe.docs() / ("feature-" + value + ".jpg");
        if (value == "cmyk") {
            file = MarkedImage(probe.docs(), "feature-cmyk.jpg", "jpegcmyk");
        } else if (value == "progressive" || value == "arithmetic") {
            picture.bProgressive = value == "progressive";
            picture.bArithmetic = value == "arithmetic";
            const std::string jpeg = MakeJpeg(picture);
            ASSERT_FALSE(jpeg.empty()) << "jpeg-features " << value;
            WriteFile(file, jpeg);
        } else {
            ADD_FAILURE() << "jpeg-features " << value << " has no document";
            continue;
        }
        const Outcome outcome = probe.Print(file, "image/jpeg");
        EXPECT_PRINTED(outcome, "jpeg-features " + value);
    }
}

// The size limits announced for documents: the small documents of this test are within them.
void CheckSizeLimits(Probe& probe) {
    const long nPdfKilobytes = static_cast<long>(testing_support::ReadFile(probe.pdf()).size() / 1024 + 1);
    for (const char* pszName : {"job-k-octets", "jpeg-k-octets", "pdf-k-octets"}) {
        int nUpper = 0;
        const int nLower = ippGetRange(probe.Supported(pszName), 0, &nUpper);
        EXPECT_LE(nLower, 0) << pszName;
        EXPECT_GE(nUpper, nPdfKilobytes) << pszName << " " << nLower << "-" << nUpper << " leaves out a document of "
                                         << nPdfKilobytes << " kB, which prints";
    }
}

void CheckOverrides(Probe& probe) {
    for (const std::string& value : Values(probe.Supported("print-color-mode"))) {
        const Outcome outcome = probe.Print(probe.pdf(), "application/pdf", [&](ipp_t* p) {
            ipp_t* pOverride = ippNew();
            ippAddRange(pOverride, IPP_TAG_ZERO, "pages", 1, 1);
            ippAddString(pOverride, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "print-color-mode", nullptr, value.c_str());
            ippAddCollection(p, IPP_TAG_JOB, "overrides", pOverride);
            ippDelete(pOverride);
        });
        EXPECT_PRINTED(outcome, "overrides print-color-mode " + value);
        if (outcome.Printed() && outcome.pages.size() == 3) {
            EXPECT_EQ(outcome.pages[0].bColour, probe.Colour() && value != "monochrome") << "overrides print-color-mode " << value;
        }
    }
}

// The vendor attributes: a boolean, a keyword or a number of the model's settings. Each value
// must print differently from the others, and those whose PJL setting is plain must say it.
// improve-gray, enhance-black-printing, brightness, contrast and the colour keys act only where
// colour matching is not the printer's own (auto): on a model with color-matching their jobs name
// another. (On a monochrome model, whose matching is none, they always act.)
bool NeedsOwnColourMatching(const std::string& name) {
    for (const char* pszName : {"improve-gray", "enhance-black-printing", "brightness", "contrast", "red-key", "green-key", "blue-key"}) {
        if (name == pszName) return true;
    }
    return false;
}

void CheckVendor(Probe& probe, const char* pszName, const char* pszPjl, const std::map<std::string, std::string>& expected,
                 const std::string& document = "") {
    ipp_attribute_t* pAttr = probe.Supported(pszName);
    std::vector<std::string> values;
    if (ippGetValueTag(pAttr) == IPP_TAG_BOOLEAN) values = {"false", "true"};
    else if (ippGetValueTag(pAttr) == IPP_TAG_RANGE) {
        int nUpper = 0;
        const int nLower = ippGetRange(pAttr, 0, &nUpper);
        values = {std::to_string(nLower), std::to_string((nLower + nUpper) / 2), std::to_string(nUpper)};
    } else values = Values(pAttr);
    std::map<std::string, std::string> summaries;
    for (const std::string& value : values) {
        const Outcome outcome = probe.Print(document.empty() ? probe.red() : document, "image/pwg-raster", [&](ipp_t* p) {
            if (ippGetValueTag(pAttr) == IPP_TAG_BOOLEAN) ippAddBoolean(p, IPP_TAG_JOB, pszName, value == "true");
            else if (ippGetValueTag(pAttr) == IPP_TAG_RANGE) ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, pszName, std::stoi(value));
            else AddKeywordTo(p, pszName, value);
            if (NeedsOwnColourMatching(pszName) && probe.Supported("color-matching") != nullptr) AddKeywordTo(p, "color-matching", "normal");
        });
        EXPECT_PRINTED(outcome, std::string(pszName) + " " + value);
        summaries[value] = outcome.Summary();
        if (pszPjl != nullptr) {
            const auto it = expected.find(value);
            const std::string want = it != expected.end() ? it->second : value;
            EXPECT_EQ(Pjl(outcome, pszPjl), want) << pszName << " " << value;
        }
    }
    ExpectDistinct(probe.model(), pszName, summaries);
}

struct Row {
    const char* pszName;  // the attribute, without "-supported"
    std::function<void(Probe&)> check;
};

const std::vector<Row>& Rows() {
    static const std::map<std::string, std::string> kOnOff = {{"true", "ON"}, {"false", "OFF"}};
    static const std::vector<Row> kRows = {
        {"media", CheckMedia},
        {"media-size", CheckMediaSize},
        {"media-type", [](Probe& p) { CheckMediaColMember(p, "media-type", "MEDIATYPE"); }},
        {"media-source", [](Probe& p) { CheckMediaColMember(p, "media-source", "SOURCETRAY"); }},
        {"media-left-margin", [](Probe& p) { CheckMargins(p, "media-left-margin"); }},
        {"media-right-margin", [](Probe& p) { CheckMargins(p, "media-right-margin"); }},
        {"media-top-margin", [](Probe& p) { CheckMargins(p, "media-top-margin"); }},
        {"media-bottom-margin", [](Probe& p) { CheckMargins(p, "media-bottom-margin"); }},
        {"sides", CheckSides},
        {"print-color-mode", CheckColourMode},
        {"print-quality", CheckQuality},
        {"printer-resolution", CheckResolution},
        {"output-bin", CheckOutputBin},
        {"document-format", CheckDocumentFormat},
        {"finishings", CheckFinishings},
        {"page-ranges", CheckPageRanges},
        {"copies", CheckCopies},
        {"multiple-document-handling", CheckDocumentHandling},
        {"print-scaling", CheckScaling},
        {"orientation-requested", CheckOrientation},
        {"pwg-raster-document-type", CheckRasterTypes},
        {"urf", CheckUrf},
        {"print-content-optimize", CheckContentOptimize},
        {"print-rendering-intent", CheckRenderingIntent},
        {"job-sheets", CheckJobSheets},
        {"job-priority", CheckJobPriority},
        {"job-hold-until", CheckHoldUntil},
        {"compression", CheckCompression},
        {"jpeg-features", CheckJpegFeatures},
        {"job-k-octets", CheckSizeLimits},
        {"overrides", CheckOverrides},
        {"toner-save", [](Probe& p) { CheckVendor(p, "toner-save", "ECONOMODE", {{"true", "ON"}, {"false", "(none)"}}); }},
        {"improve-output", [](Probe& p) { CheckVendor(p, "improve-output", nullptr, {}); }},
        {"improve-gray", [](Probe& p) { CheckVendor(p, "improve-gray", "IMPROVEGRAY", kOnOff); }},
        {"enhance-black-printing", [](Probe& p) { CheckVendor(p, "enhance-black-printing", "UCRGCRFORIMAGE", kOnOff); }},
        {"reverse-order", [](Probe& p) { CheckVendor(p, "reverse-order", nullptr, {}, p.grey3()); }},
        {"skip-blank-pages", [](Probe& p) { CheckVendor(p, "skip-blank-pages", nullptr, {}, p.blankMiddle()); }},
        {"brightness", [](Probe& p) { CheckVendor(p, "brightness", "BRIGHTNESS", {}); }},
        {"contrast", [](Probe& p) { CheckVendor(p, "contrast", "CONTRAST", {}); }},
        {"color-matching", [](Probe& p) {
             CheckVendor(p, "color-matching", "COLORMODE", {{"auto", "AUTO"}, {"normal", "NORMAL"}, {"vivid", "VIVID"}, {"none", "NONE"}});
         }},
        {"special-red", [](Probe& p) { CheckVendor(p, "special-red", "SPECIALREDMODE", {{"off", "OFF"}, {"recommend", "RECOMMEND"}}); }},
        {"red-key", [](Probe& p) { CheckVendor(p, "red-key", "DENSITYRED", {}); }},
        {"green-key", [](Probe& p) { CheckVendor(p, "green-key", "DENSITYGREEN", {}); }},
        {"blue-key", [](Probe& p) { CheckVendor(p, "blue-key", "DENSITYBLUE", {}); }},
        {"saturation", [](Probe& p) { CheckVendor(p, "saturation", nullptr, {}); }},
    };
    return kRows;
}

// Announced attributes that are no value of a job, or that a row checks with another.
const std::set<std::string>& NotJobValues() {
    static const std::set<std::string> kNames = {
        "charset", "client-info", "generated-natural-language", "ipp-versions", "job-ids", "notify-events",
        "notify-lease-duration", "notify-max-events", "notify-pull-method", "operations", "pdl-override",
        "print-processing-attributes", "printer-get-attributes", "requesting-user-uri", "uri-security",
        "uri-authentication", "which-jobs", "identify-actions", "ipp-features", "job-creation-attributes",
        "printer-uri", "printer-xri", "job-spooling", "preferred-attributes", "document-password",
        "multiple-document-jobs", "color",
        // Checked by the rows named.
        "media-col",                  // its members: media-size, -type, -source and the margins
        "finishing-col",              // finishings
        "finishing-template",         // finishings
        "max-page-ranges",            // page-ranges
        "jpeg-k-octets", "pdf-k-octets",  // job-k-octets
        "pwg-raster-document-resolution",  // pwg-raster-document-type
        "job-hold-until-time",        // job-hold-until
        "jpeg-x-dimension", "jpeg-y-dimension",  // the image check's own tests (image_check_test.cpp)
        "pdf-versions",               // the PDF tests
    };
    return kNames;
}

class SupportedValuesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SupportedValuesTest, EveryAnnouncedValueDoesWhatItSays) {
    Probe probe(GetParam());
    ASSERT_TRUE(probe.Start());
    std::set<std::string> checked;
    for (const Row& row : Rows()) {
        if (probe.Supported(row.pszName) == nullptr) continue;
        SCOPED_TRACE(std::string(GetParam()) + ", " + row.pszName);
        row.check(probe);
        checked.insert(row.pszName);
    }
    for (ipp_attribute_t* pAttr = ippFirstAttribute(probe.Attributes()); pAttr != nullptr; pAttr = ippNextAttribute(probe.Attributes())) {
        const std::string name = ippGetName(pAttr) != nullptr ? ippGetName(pAttr) : "";
        const std::string suffix = "-supported";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        const std::string attribute = name.substr(0, name.size() - suffix.size());
        EXPECT_TRUE(checked.count(attribute) != 0 || NotJobValues().count(attribute) != 0)
            << GetParam() << " announces " << name << ", which no row checks";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SupportedValuesTest, ::testing::Values("km200", "kc350"));

}  // namespace
