// kelvane-printer-app as a server, the job's and the printer's settings: the PIN, the output bin
// and special red in the job header, defaults changed over IPP, and each sample model's
// capabilities over IPP and its pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ContainsNumber;
using testing_support::ReadFile;

// Every value of every attribute of a response, as text.
std::string ResponseText(ipp_t* pResponse) {
    std::string text;
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr; pAttr = ippNextAttribute(pResponse)) {
        char szValue[4096];
        ippAttributeString(pAttr, szValue, sizeof(szValue));
        text += std::string(ippGetName(pAttr) != nullptr ? ippGetName(pAttr) : "") + "=" + szValue + "\n";
    }
    return text;
}

TEST_F(PrinterAppTest, PinReachesThePrinterAndNothingElse) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string pdf = MakeDocument(m_docs, "k.pdf", "pdfwrite", "K");
    const int nJob = server.Print("tiny", pdf, "application/pdf", [](ipp_t* p) {
        ippAddOctetString(p, IPP_TAG_JOB, "job-password", "0739", 4);
        AddKeyword(p, "job-hold-until", "indefinite");
    });
    ASSERT_GT(nJob, 0);
    // Held: the PIN is neither in what another user reads nor in the spool.
    IppPtr pAttributes = server.JobAttributes("tiny", nJob, "mallory");
    ASSERT_TRUE(pAttributes);
    EXPECT_FALSE(ContainsNumber(ResponseText(pAttributes.get()), "0739")) << ResponseText(pAttributes.get());
    for (const std::string& name : testing_support::FilesWithPrefix(server.spoolFolder(), "")) {
        if (name == "." || name == "..") continue;
        EXPECT_FALSE(ContainsNumber(ReadFile(server.spoolFolder() + "/" + name), "0739")) << name;
    }
    server.JobOperation(IPP_OP_RELEASE_JOB, "tiny", nJob);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_NE(readBack.pjlHeader.find("@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=0739\n"), std::string::npos) << readBack.pjlHeader;
    EXPECT_EQ(PageColours(readBack), "K");
    EXPECT_FALSE(ContainsNumber(server.Log(), "0739")) << server.Log();

    // The printer's panel takes four digits, as the CUPS queue asks for: another PIN is refused
    // with the reason, never printed openly.
    const int nLong = server.Print("tiny", pdf, "application/pdf",
                                   [](ipp_t* p) { ippAddOctetString(p, IPP_TAG_JOB, "job-password", "73519", 5); });
    ASSERT_GT(nLong, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nLong), IPP_JSTATE_ABORTED);
    const std::optional<std::string> message = JobStateMessage(server, "tiny", nLong);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("must be 4 digits"), std::string::npos);
}

// The output bin and special red, as the CUPS queue offers them: the printer's choice and off by
// default, the upper bin and the recommended special red when the job asks, refused otherwise.
TEST_F(PrinterAppTest, OutputBinAndSpecialRedReachTheJobHeader) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    IppPtr pPrinter = server.PrinterAttributes("tiny");
    ASSERT_TRUE(pPrinter);
    EXPECT_NE(ResponseText(pPrinter.get()).find("\noutput-bin-supported=auto,top\n"), std::string::npos);
    EXPECT_NE(ResponseText(pPrinter.get()).find("\nspecial-red-supported=off,recommend\n"), std::string::npos);
    const std::string pdf = MakeDocument(m_docs, "k.pdf", "pdfwrite", "K");
    struct Case {
        const char* pszBin;    // output-bin, or null
        const char* pszRed;    // special-red, or null
        const char* pszHeader; // what the job header says, or null when the job is refused
        const char* pszAbsent;
    };
    for (const Case& c : {Case{nullptr, nullptr, "@PJL SET SPECIALREDMODE=OFF\n", "OUTBIN"},
                          Case{"top", "recommend", "@PJL SET SPECIALREDMODE=RECOMMEND\n", "SPECIALREDMODE=OFF"},
                          Case{"top", nullptr, "@PJL SET OUTBIN=UPPER\n", "OUTBIN=AUTO"},
                          Case{nullptr, "vivid", nullptr, nullptr}}) {
        const int nJob = server.Print("tiny", pdf, "application/pdf", [&c](ipp_t* p) {
            if (c.pszBin != nullptr) AddKeyword(p, "output-bin", c.pszBin);
            if (c.pszRed != nullptr) AddKeyword(p, "special-red", c.pszRed);
        });
        const std::string what = std::string(c.pszBin ? c.pszBin : "-") + "/" + (c.pszRed ? c.pszRed : "-");
        ASSERT_GT(nJob, 0) << what;
        if (c.pszHeader == nullptr) {
            EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_ABORTED) << what;
            continue;
        }
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << what;
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << what << ": " << readBack.error;
        EXPECT_NE(readBack.pjlHeader.find(c.pszHeader), std::string::npos) << what << "\n" << readBack.pjlHeader;
        EXPECT_EQ(readBack.pjlHeader.find(c.pszAbsent), std::string::npos) << what << "\n" << readBack.pjlHeader;
    }
}

TEST_F(PrinterAppTest, DefaultsChangedOverIppAreKeptAndPrinted) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("tiny").c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(pSet, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
    ippAddInteger(pSet, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", 5);
    ippAddBoolean(pSet, IPP_TAG_PRINTER, "toner-save-default", 1);
    IppPtr pResponse = server.Send(pSet, "/ipp/print/tiny");
    ASSERT_TRUE(pResponse);
    ASSERT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK) << cupsLastErrorString();
    server.Stop();
    ASSERT_TRUE(server.Start());
    const int nJob = server.Print("tiny", MakeDocument(m_docs, "r.pdf", "pdfwrite", "R"), "application/pdf");
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    ASSERT_EQ(readBack.pages.size(), 1U);
    EXPECT_EQ(readBack.pages[0].nBitsPerPixel, 8U);                                          // printed in grey
    EXPECT_NE(readBack.pjlHeader.find("@PJL SET ECONOMODE=ON"), std::string::npos);         // toner save
    EXPECT_NE(readBack.pjlHeader.find("@PJL SET RENDERMODE=GRAYSCALE"), std::string::npos);
}

// Sets the printer's brightness-default as root; whether the server took it.
bool SetBrightness(const AppServer& server, const std::string& printer, int nBrightness) {
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddInteger(pSet, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", nBrightness);
    IppPtr pResponse = server.Send(pSet, "/ipp/print/" + printer);
    return pResponse && ippGetStatusCode(pResponse.get()) == IPP_STATUS_OK;
}

// Changes in a burst are saved together, not one save each (every save holds up every new
// connection for as long as it writes every kept job), and the last of them is in the state
// file within a few seconds, so that a crash after that keeps it.
TEST_F(PrinterAppTest, ChangesInABurstAreSavedTogetherAndSoon) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const size_t nSavesBefore = server.LogLinesWith("Saving system state").size();
    constexpr int kChanges = 40;
    constexpr int kLast = 7;  // the others are -4 to 4
    for (int i = 1; i <= kChanges; ++i) ASSERT_TRUE(SetBrightness(server, "tiny", i < kChanges ? i % 9 - 4 : kLast));
    const std::string last = "\nbrightness-default " + std::to_string(kLast) + "\n";
    const std::string stateFile = server.spoolFolder() + "/kelvane-printer-app.state";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ReadFile(stateFile).find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(ReadFile(stateFile).find(last), std::string::npos) << "the last change was not saved within 5 s";
    const size_t nSaves = server.LogLinesWith("Saving system state").size() - nSavesBefore;
    EXPECT_LE(nSaves, 10U) << kChanges << " changes, each saved apart";
    // A crash now keeps the change.
    server.Kill();
    ASSERT_TRUE(server.Start());
    IppPtr pAttributes = server.PrinterAttributes("tiny");
    ipp_attribute_t* pBrightness = pAttributes ? ippFindAttribute(pAttributes.get(), "brightness-default", IPP_TAG_INTEGER) : nullptr;
    ASSERT_NE(pBrightness, nullptr);
    EXPECT_EQ(ippGetInteger(pBrightness, 0), kLast);
}

// Every sample model is a driver of the application, with the capabilities of its own files
// over IPP, and prints: the colour model in colour, the monochrome model in 8-bit grey, also
// when the job asks for colour or two sides, which that printer does not offer; special red,
// which it does not announce, it ignores. More copies than the model makes are refused (PAPPL
// announces and takes 999 for every printer).
TEST_F(PrinterAppTest, EachSampleModelIsADriverWithItsOwnCapabilitiesAndPrints) {
    struct Case {
        const char* pszModel;
        const char* pszMakeAndModel;
        std::vector<std::string> colorModes, sides, sources, supplies;
        const char* pszMedia;
        unsigned nBitsPerPixel;
        bool bSpecialRed;
        int nMaxCopies;
        const char* pszCollation;  // multiple-document-handling-default: the stored Collate (OFF)
    };
    const Case cases[] = {
        {"kc350", "Kelvane KC350", {"auto", "color", "monochrome"}, {"one-sided", "two-sided-long-edge", "two-sided-short-edge"},
         {"auto", "tray-1", "tray-2", "by-pass-tray", "manual"}, {"Cyan Toner", "Magenta Toner", "Yellow Toner", "Black Toner"},
         "iso_a4_210x297mm", 24, true, 999, "separate-documents-uncollated-copies"},
        {"km200", "Kelvane KM200", {"monochrome"}, {"one-sided"}, {"auto", "tray-1", "tray-3", "tray-4", "manual"}, {"Black Toner"},
         "na_letter_8.5x11in", 8, false, 99, "separate-documents-uncollated-copies"},
    };
    AppServer server;
    const testing_support::ProcessResult drivers = server.Command({"drivers"});
    ASSERT_EQ(drivers.nExitStatus, 0) << drivers.err;
    const std::string pdf = MakeDocument(m_docs, "red.pdf", "pdfwrite", "R", {"-dDEVICEWIDTHPOINTS=216", "-dDEVICEHEIGHTPOINTS=360"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszModel);
        EXPECT_NE(drivers.out.find(c.pszModel), std::string::npos) << drivers.out;
        ASSERT_TRUE(server.AddPrinter(c.pszModel, c.pszModel));
        IppPtr pAttributes = server.PrinterAttributes(c.pszModel);
        ASSERT_TRUE(pAttributes);
        EXPECT_EQ(Keywords(pAttributes.get(), "printer-make-and-model"), std::vector<std::string>{c.pszMakeAndModel});
        EXPECT_EQ(Keywords(pAttributes.get(), "print-color-mode-supported"), c.colorModes);
        EXPECT_EQ(Keywords(pAttributes.get(), "sides-supported"), c.sides);
        // Each source once (PAPPL adds "auto" a second time, which the application drops).
        EXPECT_EQ(Keywords(pAttributes.get(), "media-source-supported"), c.sources);
        // Clients pair each input tray with the source at its position.
        std::vector<std::string> trays;
        ipp_attribute_t* pTrays = ippFindAttribute(pAttributes.get(), "printer-input-tray", IPP_TAG_STRING);
        for (int i = 0; pTrays != nullptr && i < ippGetCount(pTrays); ++i) {
            int nLength = 0;
            const void* pValue = ippGetOctetString(pTrays, i, &nLength);
            const std::string value(static_cast<const char*>(pValue), static_cast<size_t>(nLength));
            const size_t nName = value.find(";name=");
            trays.push_back(nName == std::string::npos ? value : value.substr(nName + 6, value.size() - nName - 7));
        }
        EXPECT_EQ(trays, c.sources);
        EXPECT_EQ(ippFindAttribute(pAttributes.get(), "special-red-supported", IPP_TAG_ZERO) != nullptr, c.bSpecialRed);
        EXPECT_EQ(Keywords(pAttributes.get(), "printer-supply-description"), c.supplies);
        ipp_attribute_t* pMedia = ippFindAttribute(pAttributes.get(), "media-default", IPP_TAG_ZERO);
        ASSERT_NE(pMedia, nullptr);
        EXPECT_STREQ(ippGetString(pMedia, 0, nullptr), c.pszMedia);
        EXPECT_EQ(Keywords(pAttributes.get(), "multiple-document-handling-default"), std::vector<std::string>{c.pszCollation});

        for (const char* pszAsk : {"", "color", "two-sided-long-edge", "special-red"}) {
            SCOPED_TRACE(pszAsk);
            ipp_status_t status = IPP_STATUS_OK;
            const int nJob = server.Print(c.pszModel, pdf, "application/pdf", [&](ipp_t* p) {
                AddKeyword(p, "media", "na_index-3x5_3x5in");
                if (std::strcmp(pszAsk, "color") == 0) AddKeyword(p, "print-color-mode", "color");
                if (std::strcmp(pszAsk, "two-sided-long-edge") == 0) AddKeyword(p, "sides", "two-sided-long-edge");
                if (std::strcmp(pszAsk, "special-red") == 0) AddKeyword(p, "special-red", "recommend");
            }, "alice", &status);
            ASSERT_GT(nJob, 0) << ippErrorString(status);
            EXPECT_EQ(server.WaitForJobEnd(c.pszModel, nJob), IPP_JSTATE_COMPLETED);
            const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
            ASSERT_TRUE(readBack.bValid) << readBack.error;
            ASSERT_EQ(readBack.pages.size(), 1U);
            EXPECT_EQ(readBack.pages[0].nWidth, 1800U);
            EXPECT_EQ(readBack.pages[0].nHeight, 3000U);
            EXPECT_EQ(readBack.pages[0].nBitsPerPixel, c.nBitsPerPixel);
            EXPECT_EQ(readBack.pjlHeader.find("@PJL SET DUPLEX=ON") != std::string::npos,
                      c.sides.size() > 1 && std::strcmp(pszAsk, "two-sided-long-edge") == 0)
                << readBack.pjlHeader;
            if (std::strcmp(pszAsk, "special-red") == 0) {
                EXPECT_NE(readBack.pjlHeader.find(c.bSpecialRed ? "@PJL SET SPECIALREDMODE=RECOMMEND" : "@PJL SET SPECIALREDMODE=OFF"),
                          std::string::npos)
                    << readBack.pjlHeader;
            }
        }

        if (c.nMaxCopies < 999) {
            const int nJob = server.Print(c.pszModel, pdf, "application/pdf", [&](ipp_t* p) {
                ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", c.nMaxCopies + 1);
            });
            ASSERT_GT(nJob, 0);
            EXPECT_EQ(server.WaitForJobEnd(c.pszModel, nJob), IPP_JSTATE_ABORTED);
            const std::optional<std::string> message = JobStateMessage(server, c.pszModel, nJob);
            ASSERT_TRUE(message.has_value());
            EXPECT_EQ(*message, "copies must lie within 1 to " + std::to_string(c.nMaxCopies));
        }
    }
}

}  // namespace
