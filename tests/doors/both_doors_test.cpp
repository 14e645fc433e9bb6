// The driver's two front doors, the CUPS queue (pdftokelvane behind a private cupsd) and the
// Printer Application (kelvane-printer-app), given the same job must give the printer the same
// job: the same PJL header and trailer and the same pages, pixel for pixel, in the same order.
// One cupsd with one queue, one application server with one printer, each on its own fake
// network printer, serve the whole table; both print the test model kctiny (tiny page pixel
// sizes), so every page is read back whole.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/private_cups.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;
using printer_app_test::AppServer;
using printer_app_test::IppPtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both doors' jobs belong to this user: it and the job's title go into the PJL header.
constexpr const char* kUser = "alice";
constexpr const char* kModel = "kctiny";
constexpr const char* kQueue = "doors";  // the CUPS queue
constexpr int kJobSeconds = 120;  // for the whole table, per door

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Page colours of the documents (RGB), page 1 first.
constexpr unsigned char kPageColours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
constexpr int kMaxPages = 4;

// An A4 PDF of nPages pages made with Ghostscript, page k filled with colour k, with a white
// square in its upper left quarter: a page that came out shifted, scaled or turned differs.
std::string MakeDocument(const std::string& folder, int nPages) {
    std::ostringstream ps;
    ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n";
    for (int k = 0; k < nPages; ++k) {
        const unsigned char* c = kPageColours[k];
        ps << c[0] / 255 << " " << c[1] / 255 << " " << c[2] / 255 << " setrgbcolor 0 0 595 842 rectfill "
           << "1 1 1 setrgbcolor 0 560 220 282 rectfill showpage\n";
    }
    std::string error;
    const std::string pdf = testing_support::WritePdfFromPostScript(folder + "/doc" + std::to_string(nPages), ps.str(), &error);
    EXPECT_FALSE(pdf.empty()) << error;
    return pdf;
}

// The title a job carries in its header (`@PJL SET JOBNAME="..."`), or "".
std::string TitleOf(const std::string& job) {
    const std::string key = "\n@PJL SET JOBNAME=\"";
    const size_t nAt = job.find(key);
    if (nAt == std::string::npos) return "";
    const size_t nStart = nAt + key.size();
    const size_t nEnd = job.find('"', nStart);
    return nEnd == std::string::npos ? "" : job.substr(nStart, nEnd - nStart);
}

// The jobs in what one connection carried. PAPPL keeps the printer's connection open while more
// jobs wait, so one connection may carry several: each is a PJL header, one gzip member and a
// trailer that ends with the UEL after its EOJ line. Whatever cannot be split so is one entry.
std::vector<std::string> SplitJobs(const std::string& connection) {
    constexpr std::string_view kUel = "\033%-12345X";
    std::vector<std::string> jobs;
    for (size_t nAt = 0; nAt < connection.size();) {
        const std::string rest = connection.substr(nAt);
        const PrinterStream parts = SplitPrinterStream(rest);
        const size_t nEoj = parts.bValid ? parts.trailer.find("@PJL EOJ") : std::string::npos;
        const size_t nUel = nEoj == std::string::npos ? std::string::npos : parts.trailer.find(std::string(kUel) + "\n", nEoj);
        if (nUel == std::string::npos) {
            jobs.push_back(rest);
            break;
        }
        const size_t nLength = parts.pjlHeader.size() + parts.compressed.size() + nUel + kUel.size() + 1;
        jobs.push_back(rest.substr(0, nLength));
        nAt += nLength;
    }
    return jobs;
}

// Every job in the connections a fake printer saved whole (job-<n>.prn), by its title (a job
// printed twice is there twice). Connections that carried no job are left out.
using Jobs = std::map<std::string, std::vector<std::string>>;
Jobs JobsByTitle(const std::string& folder) {
    Jobs jobs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".prn") continue;
        for (const std::string& job : SplitJobs(ReadFile(entry.path()))) {
            const std::string title = TitleOf(job);
            if (!title.empty()) jobs[title].push_back(job);
        }
    }
    return jobs;
}

// Waits until the printer in folder has saved a job of every title; returns what it has.
Jobs WaitForJobs(const std::string& folder, const std::set<std::string>& titles) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        Jobs jobs = JobsByTitle(folder);
        bool bAll = true;
        for (const std::string& title : titles) bAll &= jobs.count(title) > 0;
        if (bAll || Clock::now() > end) return jobs;
        Pause();
    }
}

// One IPP job attribute of a row.
struct IppAttribute {
    enum class Kind { kKeyword, kInteger, kBoolean, kPin, kMediaCol } kind;
    std::string name;   // kMediaCol: the media-type, or ""
    std::string value;  // kMediaCol: the media-source, or ""
};
IppAttribute Keyword(const std::string& name, const std::string& value) { return {IppAttribute::Kind::kKeyword, name, value}; }
IppAttribute Integer(const std::string& name, int nValue) { return {IppAttribute::Kind::kInteger, name, std::to_string(nValue)}; }
IppAttribute Boolean(const std::string& name) { return {IppAttribute::Kind::kBoolean, name, "true"}; }
// A private job: the PIN among the job's attributes, the job held until it is released.
IppAttribute Pin(const std::string& pin) { return {IppAttribute::Kind::kPin, "job-password", pin}; }
// A4 from the given media type and source (either may be empty).
IppAttribute MediaCol(const std::string& type, const std::string& source) { return {IppAttribute::Kind::kMediaCol, type, source}; }

void AddAttribute(ipp_t* pRequest, const IppAttribute& attribute) {
    const char* pszName = attribute.name.c_str();
    switch (attribute.kind) {
        case IppAttribute::Kind::kKeyword:
            ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, pszName, nullptr, attribute.value.c_str());
            break;
        case IppAttribute::Kind::kInteger:
            ippAddInteger(pRequest, IPP_TAG_JOB, IPP_TAG_INTEGER, pszName, std::atoi(attribute.value.c_str()));
            break;
        case IppAttribute::Kind::kBoolean:
            ippAddBoolean(pRequest, IPP_TAG_JOB, pszName, attribute.value == "true");
            break;
        case IppAttribute::Kind::kPin:
            ippAddOctetString(pRequest, IPP_TAG_JOB, pszName, attribute.value.data(), static_cast<int>(attribute.value.size()));
            ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
            break;
        case IppAttribute::Kind::kMediaCol: {
            ipp_t* pSize = ippNew();
            ippAddInteger(pSize, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 21000);
            ippAddInteger(pSize, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 29700);
            ipp_t* pMedia = ippNew();
            ippAddCollection(pMedia, IPP_TAG_ZERO, "media-size", pSize);
            if (!attribute.name.empty()) ippAddString(pMedia, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, pszName);
            if (!attribute.value.empty()) {
                ippAddString(pMedia, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, attribute.value.c_str());
            }
            ippAddCollection(pRequest, IPP_TAG_JOB, "media-col", pMedia);
            ippDelete(pSize);
            ippDelete(pMedia);
            break;
        }
    }
}

bool IsHeld(const std::vector<IppAttribute>& attributes) {
    for (const IppAttribute& attribute : attributes) {
        if (attribute.kind == IppAttribute::Kind::kPin) return true;
    }
    return false;
}

// Print-Job of a PDF on the application's printer as kUser with the given title; the job id,
// or 0 with the reason in *pError.
int SubmitToApp(const AppServer& server, const std::string& printer, const std::string& document, const std::string& title,
                const std::vector<IppAttribute>& attributes, std::string* pError) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    for (const IppAttribute& attribute : attributes) AddAttribute(pRequest, attribute);
    IppPtr pResponse = server.Send(pRequest, "/ipp/print/" + printer, document);
    const ipp_status_t status = pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL;
    ipp_attribute_t* pId = pResponse ? ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || pId == nullptr) {
        *pError = std::string(ippErrorString(status)) + ": " + cupsLastErrorString();
        return 0;
    }
    return ippGetInteger(pId, 0);
}

// The page numbers of a stream's pages by content: 1.. for the document's colours, 0 for a
// white page (a blank back), ? for anything else.
std::string PageOrder(const std::vector<RasterPage>& pages) {
    std::string order;
    for (const RasterPage& page : pages) {
        // The middle of the lower half: the page's colour, clear of its white square.
        const size_t nBytes = page.nBitsPerPixel / 8;
        const size_t nAt = size_t{page.nHeight * 3 / 4} * page.nBytesPerLine + size_t{page.nWidth / 2} * nBytes;
        std::string name = "?";
        if (nBytes == 3 && nAt + 3 <= page.pixels.size()) {
            const unsigned char* p = &page.pixels[nAt];
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) name = "0";
            for (int k = 0; k < kMaxPages; ++k) {
                const unsigned char* c = kPageColours[k];
                if (p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) name = std::to_string(k + 1);
            }
        }
        order += (order.empty() ? "" : " ") + name;
    }
    return order;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The lines of a that b lacks, and of b that a lacks, for a failure message.
std::string LineDifference(const std::string& a, const std::string& b, const char* pszA, const char* pszB) {
    const std::vector<std::string> linesA = Lines(a), linesB = Lines(b);
    const std::multiset<std::string> setA(linesA.begin(), linesA.end()), setB(linesB.begin(), linesB.end());
    std::string text;
    for (const std::string& line : linesA) {
        if (setB.count(line) == 0) text += std::string("  only ") + pszA + ": " + line + "\n";
    }
    for (const std::string& line : linesB) {
        if (setA.count(line) == 0) text += std::string("  only ") + pszB + ": " + line + "\n";
    }
    return text.empty() ? "  the same lines in another order\n" : text;
}

// Where two pages first differ, for a failure message; "" when they are the same.
std::string PageDifference(const RasterPage& cups, const RasterPage& app) {
    std::ostringstream text;
    const auto field = [&](const char* pszName, unsigned nCups, unsigned nApp) {
        if (nCups != nApp) text << pszName << " " << nCups << " (CUPS) vs " << nApp << " (IPP); ";
    };
    field("width", cups.nWidth, app.nWidth);
    field("height", cups.nHeight, app.nHeight);
    field("bits per pixel", cups.nBitsPerPixel, app.nBitsPerPixel);
    field("bytes per line", cups.nBytesPerLine, app.nBytesPerLine);
    field("colour space", cups.nColorSpace, app.nColorSpace);
    field("page width (points)", cups.nPageWidthPoints, app.nPageWidthPoints);
    field("page height (points)", cups.nPageHeightPoints, app.nPageHeightPoints);
    field("resolution", cups.nResolution, app.nResolution);
    if (text.str().empty() && cups.pixels != app.pixels) {
        size_t nAt = 0;
        while (nAt < cups.pixels.size() && nAt < app.pixels.size() && cups.pixels[nAt] == app.pixels[nAt]) ++nAt;
        size_t nDiffering = 0;
        for (size_t i = 0; i < cups.pixels.size() && i < app.pixels.size(); ++i) nDiffering += cups.pixels[i] != app.pixels[i];
        text << nDiffering << " of " << cups.pixels.size() << " bytes differ, first at row " << nAt / cups.nBytesPerLine
             << " byte " << nAt % cups.nBytesPerLine;
        if (nAt < cups.pixels.size() && nAt < app.pixels.size()) {
            text << ": " << unsigned{cups.pixels[nAt]} << " (CUPS) vs " << unsigned{app.pixels[nAt]} << " (IPP)";
        }
    }
    return text.str();
}

struct ReadStream {
    PrinterStream parts;
    std::vector<RasterPage> pages;
    std::string error;
};

ReadStream Read(const std::string& stream) {
    ReadStream read;
    read.parts = SplitPrinterStream(stream);
    if (!read.parts.bValid) {
        read.error = read.parts.error;
    } else if (!ReadPwgPages(read.parts.raster, &read.pages, &read.error)) {
        read.pages.clear();
    }
    return read;
}

// One job of the table, as each door is asked for it.
struct Row {
    const char* pszName;
    int nPages;                           // of the document: 3 or 4
    std::vector<std::string> cups;        // lp's options
    std::vector<IppAttribute> ipp;        // the Print-Job's job attributes
    const char* pszOrder;                 // the pages by content as any printer without copy hardware
                                          // prints them (0: a blank back); null for a grey job, whose
                                          // pages are compared by their pixels only
    std::vector<std::string> headerLines; // lines the job header must have
    const char* pszKnownDifference = nullptr;  // a difference between the doors found and not yet fixed
};

// Copies with no collation named: uncollated through both doors, as the model's stored default
// says (Collate=OFF: the PPD's PrinterDefault, the application's multiple-document-handling-default).

const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {"one copy", 3, {}, {}, "1 2 3", {"@PJL SET DUPLEX=OFF", "@PJL SET HOLD=OFF", "@PJL SET COLORADAPT=ON"}},
        {"two collated copies", 3, {"-n", "2", "-o", "Collate=True"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-collated-copies")}, "1 2 3 1 2 3", {}},
        {"two uncollated copies", 3, {"-n", "2", "-o", "Collate=False"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-uncollated-copies")}, "1 1 2 2 3 3", {}},
        {"two copies, collation not asked for", 3, {"-n", "2"}, {Integer("copies", 2)}, "1 1 2 2 3 3", {}},
        {"one copy long edge odd", 3, {"-o", "Duplex=DuplexNoTumble"}, {Keyword("sides", "two-sided-long-edge")}, "1 2 3",
         {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=LONGEDGE"}},
        {"two collated copies long edge odd", 3, {"-n", "2", "-o", "Collate=True", "-o", "Duplex=DuplexNoTumble"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-collated-copies"),
          Keyword("sides", "two-sided-long-edge")},
         "1 2 3 0 1 2 3", {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=LONGEDGE"}},
        {"two uncollated copies long edge odd", 3, {"-n", "2", "-o", "Collate=False", "-o", "Duplex=DuplexNoTumble"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-uncollated-copies"),
          Keyword("sides", "two-sided-long-edge")},
         "1 2 1 2 3 0 3", {"@PJL SET DUPLEX=ON"}},
        {"three collated copies short edge even", 4, {"-n", "3", "-o", "Collate=True", "-o", "Duplex=DuplexTumble"},
         {Integer("copies", 3), Keyword("multiple-document-handling", "separate-documents-collated-copies"),
          Keyword("sides", "two-sided-short-edge")},
         "1 2 3 4 1 2 3 4 1 2 3 4", {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=SHORTEDGE"}},
        {"reverse", 3, {"-o", "KVReverse=ON"}, {Boolean("reverse-order")}, "3 2 1", {}},
        {"reverse long edge even", 4, {"-o", "KVReverse=ON", "-o", "Duplex=DuplexNoTumble"},
         {Boolean("reverse-order"), Keyword("sides", "two-sided-long-edge")}, "3 4 1 2", {"@PJL SET DUPLEX=ON"}},
        {"reverse long edge odd", 3, {"-o", "KVReverse=ON", "-o", "Duplex=DuplexNoTumble"},
         {Boolean("reverse-order"), Keyword("sides", "two-sided-long-edge")}, "3 0 1 2", {"@PJL SET DUPLEX=ON"}},
        {"reverse two collated copies short edge odd", 3,
         {"-n", "2", "-o", "Collate=True", "-o", "KVReverse=ON", "-o", "Duplex=DuplexTumble"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-collated-copies"),
          Boolean("reverse-order"), Keyword("sides", "two-sided-short-edge")},
         "3 0 1 2 3 0 1 2", {"@PJL SET BINDING=SHORTEDGE"}},
        {"reverse two uncollated copies long edge odd", 3,
         {"-n", "2", "-o", "Collate=False", "-o", "KVReverse=ON", "-o", "Duplex=DuplexNoTumble"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-uncollated-copies"),
          Boolean("reverse-order"), Keyword("sides", "two-sided-long-edge")},
         "3 0 3 0 1 2 1 2", {"@PJL SET DUPLEX=ON"}},
        {"reverse two uncollated copies even", 4, {"-n", "2", "-o", "Collate=False", "-o", "KVReverse=ON"},
         {Integer("copies", 2), Keyword("multiple-document-handling", "separate-documents-uncollated-copies"),
          Boolean("reverse-order")},
         "4 4 3 3 2 2 1 1", {"@PJL SET DUPLEX=OFF"}},
        {"colour", 3, {"-o", "ColorModel=RGB"}, {Keyword("print-color-mode", "color")}, "1 2 3",
         {"@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=OFF"}},
        {"grey", 3, {"-o", "ColorModel=Gray"}, {Keyword("print-color-mode", "monochrome")}, nullptr,
         {"@PJL SET RENDERMODE=GRAYSCALE"}},
        {"PIN", 3, {"-o", "job-password=4711"}, {Pin("4711")}, "1 2 3",
         {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=4711"}},
        {"upper output bin", 3, {"-o", "OutputBin=Upper"}, {Keyword("output-bin", "top")}, "1 2 3", {"@PJL SET OUTBIN=UPPER"}},
        {"special red", 3, {"-o", "KVSpecialRed=Recommend"}, {Keyword("special-red", "recommend")}, "1 2 3",
         {"@PJL SET SPECIALREDMODE=RECOMMEND"}},
        {"media type", 3, {"-o", "MediaType=Thick"}, {MediaCol("stationery-heavyweight", "")}, "1 2 3",
         {"@PJL SET MEDIATYPE=THICK"}},
        {"media source", 3, {"-o", "InputSlot=Tray1"}, {MediaCol("", "tray-1")}, "1 2 3", {"@PJL SET SOURCETRAY=TRAY1"}},
        {"media type and manual feed", 3, {"-o", "MediaType=Glossy", "-o", "InputSlot=Manual"},
         {MediaCol("photographic-glossy", "manual")}, "1 2 3", {"@PJL SET MEDIATYPE=GLOSSY", "@PJL SET MANUALFEED=ON"}},
    };
    return rows;
}

std::string TitleOfRow(size_t nRow) { return "doors " + std::to_string(nRow + 1) + " " + Table()[nRow].pszName; }

std::string Describe(const std::vector<RasterPage>& pages) {
    std::ostringstream text;
    for (const RasterPage& page : pages) text << page.nWidth << "x" << page.nHeight << "x" << page.nBitsPerPixel << " ";
    return text.str();
}

// The two doors' jobs of one row: the same header and trailer, the same pages to the pixel,
// and (so that agreeing on a wrong job fails too) the pages the row asks for.
void CompareDoors(const Row& row, const std::string& cupsJob, const std::string& appJob) {
    const ReadStream fromCups = Read(cupsJob), fromApp = Read(appJob);
    ASSERT_TRUE(fromCups.error.empty()) << "CUPS: " << fromCups.error;
    ASSERT_TRUE(fromApp.error.empty()) << "IPP: " << fromApp.error;

    // The job header and trailer, line for line. Both doors name the job and its owner alike
    // (lp -t and -U, job-name and requesting-user-name), so no line is left out.
    EXPECT_EQ(fromCups.parts.pjlHeader, fromApp.parts.pjlHeader)
        << "the job headers differ:\n" << LineDifference(fromCups.parts.pjlHeader, fromApp.parts.pjlHeader, "CUPS", "IPP");
    EXPECT_EQ(fromCups.parts.trailer, fromApp.parts.trailer);
    for (const std::string& line : row.headerLines) {
        EXPECT_NE(fromCups.parts.pjlHeader.find("\n" + line + "\n"), std::string::npos)
            << line << " is not in the header:\n" << fromCups.parts.pjlHeader;
    }
    EXPECT_NE(fromCups.parts.pjlHeader.find("\n@PJL SET USERNAME=\"" + std::string(kUser) + "\"\n"), std::string::npos)
        << fromCups.parts.pjlHeader;

    // The pages each door's printer got, in the order asked for, at kctiny's A4 size.
    const unsigned nBitsPerPixel = row.pszOrder == nullptr ? 8 : 24;
    for (const ReadStream* pRead : {&fromCups, &fromApp}) {
        const char* pszDoor = pRead == &fromCups ? "CUPS" : "IPP";
        if (row.pszOrder != nullptr) {
            EXPECT_EQ(PageOrder(pRead->pages), row.pszOrder) << pszDoor << ": the pages by content";
        } else {
            EXPECT_EQ(pRead->pages.size(), static_cast<size_t>(row.nPages)) << pszDoor;
        }
        for (const RasterPage& page : pRead->pages) {
            EXPECT_EQ(page.nWidth, 42u) << pszDoor;
            EXPECT_EQ(page.nHeight, 60u) << pszDoor;
            EXPECT_EQ(page.nBitsPerPixel, nBitsPerPixel) << pszDoor;
        }
    }

    // The same pages: as many, in the same order, each the same to the pixel.
    ASSERT_EQ(fromCups.pages.size(), fromApp.pages.size())
        << "CUPS: " << Describe(fromCups.pages) << "(" << PageOrder(fromCups.pages) << ")\nIPP:  " << Describe(fromApp.pages)
        << "(" << PageOrder(fromApp.pages) << ")";
    bool bSamePages = true;
    for (size_t nPage = 0; nPage < fromCups.pages.size(); ++nPage) {
        const std::string difference = PageDifference(fromCups.pages[nPage], fromApp.pages[nPage]);
        EXPECT_EQ(difference, "") << "page " << nPage + 1 << " of " << fromCups.pages.size();
        bSamePages &= difference.empty();
    }
    // Then the same raster to the byte, page headers included.
    if (bSamePages) {
        EXPECT_TRUE(fromCups.parts.raster == fromApp.parts.raster) << "the PWG streams differ outside the pixels";
    }
}

// Every row of the table through both doors at once (one queue, one printer of the application,
// each job titled after its row), then each row's two streams compared.
TEST(BothDoorsTest, TheSameJobGivesThePrinterTheSameJobThroughEitherDoor) {
    for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/gs"}) {
        if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is not installed";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root (it checks the owners of its folders and programs)";

    TempDir docs;
    chmod(docs.path().c_str(), 0755);
    std::map<int, std::string> documents;
    for (int nPages : {3, 4}) documents[nPages] = MakeDocument(docs.path(), nPages);

    // The application's tests lay kctiny out under the build tree; the CUPS queue gets the same files.
    PrivateCups cups(kModel, std::string(KV_APP_TEST_PREFIX) + "/" + kModel + "/bin/inf");
    ASSERT_TRUE(cups.started());
    ASSERT_TRUE(cups.AddQueue(kQueue));
    std::string error;
    AppServer app;
    ASSERT_TRUE(app.Running());
    const std::string printer = "doors";
    ASSERT_TRUE(app.AddPrinter(printer, kModel));

    const std::vector<Row>& rows = Table();
    std::vector<int> cupsJobs(rows.size()), appJobs(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string& document = documents.at(row.nPages);
        cupsJobs[i] = cups.Submit(kQueue, document, row.cups, &error, TitleOfRow(i), kUser);
        EXPECT_GT(cupsJobs[i], 0) << row.pszName << ": lp refused the job: " << error;
        appJobs[i] = SubmitToApp(app, printer, document, TitleOfRow(i), row.ipp, &error);
        EXPECT_GT(appJobs[i], 0) << row.pszName << ": the application refused the job: " << error;
        if (appJobs[i] > 0 && IsHeld(row.ipp)) {
            IppPtr pRelease = app.JobOperation(IPP_OP_RELEASE_JOB, printer, appJobs[i], kUser);
            ASSERT_TRUE(pRelease);
            EXPECT_EQ(ippGetStatusCode(pRelease.get()), IPP_STATUS_OK) << row.pszName << ": " << cupsLastErrorString();
        }
    }

    // Every job ends (both doors print at the same time); the completed ones' streams are then
    // waited for: the printer saves a stream once the connection has closed.
    const auto end = Clock::now() + std::chrono::seconds(kJobSeconds);
    std::set<std::string> cupsTitles, appTitles;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].pszName);
        if (cupsJobs[i] > 0) {
            std::string message;
            ipp_jstate_t state = IPP_JSTATE_PENDING;
            while ((state = cups.JobState(cupsJobs[i], kUser, &message)) < IPP_JSTATE_STOPPED && Clock::now() < end) Pause();
            EXPECT_EQ(state, IPP_JSTATE_COMPLETED) << "CUPS job " << cupsJobs[i] << ": " << message;
            if (state == IPP_JSTATE_COMPLETED) cupsTitles.insert(TitleOfRow(i));
        }
        if (appJobs[i] > 0) {
            const int nLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count());
            const ipp_jstate_t state = app.WaitForJobEnd(printer, appJobs[i], std::max(nLeft, 1));
            EXPECT_EQ(state, IPP_JSTATE_COMPLETED) << "application job " << appJobs[i];
            if (state == IPP_JSTATE_COMPLETED) appTitles.insert(TitleOfRow(i));
        }
    }
    const Jobs cupsJobsPrinted = WaitForJobs(cups.printerFolder(kQueue), cupsTitles);
    const Jobs appJobsPrinted = WaitForJobs(app.folder() + "/printer", appTitles);

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string title = TitleOfRow(i);
        SCOPED_TRACE(::testing::Message() << "row \"" << row.pszName << "\" (CUPS job " << cupsJobs[i] << ", application job "
                                          << appJobs[i] << ")");
        if (row.pszKnownDifference != nullptr) ADD_FAILURE() << "known difference between the doors: " << row.pszKnownDifference;
        const auto cupsJob = cupsJobsPrinted.find(title), appJob = appJobsPrinted.find(title);
        if (cupsJob == cupsJobsPrinted.end() || appJob == appJobsPrinted.end()) {
            ADD_FAILURE() << (cupsJob == cupsJobsPrinted.end() ? "the CUPS queue's printer got no such job; " : "")
                          << (appJob == appJobsPrinted.end() ? "the application's printer got no such job" : "");
            continue;
        }
        EXPECT_EQ(cupsJob->second.size(), 1u) << "times the CUPS queue's printer got the job";
        EXPECT_EQ(appJob->second.size(), 1u) << "times the application's printer got the job";
        CompareDoors(row, cupsJob->second.front(), appJob->second.front());
    }
}

}  // namespace
