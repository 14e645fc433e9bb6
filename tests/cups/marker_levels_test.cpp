// A CUPS queue made with our PPD shows the printer's toners: CUPS's own socket backend reads the
// printer's supplies over SNMP around each job (our PPD leaves *cupsSNMPSupplies at its default)
// and hands marker-levels, -names, -colors and -types to the scheduler, whose Get-Printer-
// Attributes of the queue then return them. The printer is an SNMP test printer
// (tests/support/snmp_printer.h) with the printer emulator listening on the same address.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_cups.h"
#include "tests/support/snmp_printer.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// How long the scheduler may take to show what the backend reported once the job completed.
constexpr std::chrono::seconds kShowsWithin(30);

struct IppDelete {
    void operator()(ipp_t* p) const { ippDelete(p); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// The printer's marker attributes as the scheduler answers Get-Printer-Attributes of a queue.
struct Markers {
    std::vector<int> levels;
    std::vector<std::string> names, colors, types;
    bool operator==(const Markers&) const = default;
};

std::vector<std::string> Strings(ipp_t* pResponse, const char* pszName) {
    std::vector<std::string> values;
    ipp_attribute_t* pAttr = ippFindAttribute(pResponse, pszName, IPP_TAG_ZERO);
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) {
        const char* pszValue = ippGetString(pAttr, i, nullptr);
        values.push_back(pszValue != nullptr ? pszValue : "?");
    }
    return values;
}

// The queue's markers; empty ones when the scheduler did not answer.
Markers QueueMarkers(const PrivateCups& cups, const std::string& queue) {
    const std::string& server = cups.server();
    const int nPort = std::atoi(server.substr(server.find(':') + 1).c_str());
    http_t* pHttp = httpConnect2("127.0.0.1", nPort, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (pHttp == nullptr) return {};
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://" + server + "/printers/" + queue;
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    static const char* const kWanted[] = {"marker-levels", "marker-names", "marker-colors", "marker-types"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kWanted);
    IppPtr pResponse(cupsDoRequest(pHttp, pRequest, "/"));
    httpClose(pHttp);
    Markers markers;
    if (!pResponse) return markers;
    ipp_attribute_t* pLevels = ippFindAttribute(pResponse.get(), "marker-levels", IPP_TAG_INTEGER);
    for (int i = 0; pLevels != nullptr && i < ippGetCount(pLevels); ++i) markers.levels.push_back(ippGetInteger(pLevels, i));
    markers.names = Strings(pResponse.get(), "marker-names");
    markers.colors = Strings(pResponse.get(), "marker-colors");
    markers.types = Strings(pResponse.get(), "marker-types");
    return markers;
}

// What the queue should show for the SNMP printer's supplies: each level in percent of the
// supply's capacity, as the printer serves both.
Markers ExpectedMarkers(const SnmpPrinter& printer) {
    Markers markers;
    for (const SnmpSupply& supply : printer.model().supplies) {
        markers.levels.push_back(supply.nLevel * 100 / supply.nMaxCapacity);
        markers.names.push_back(supply.description);
        markers.colors.push_back(IppMarkerColor(supply.colorant));
        markers.types.push_back("toner");
    }
    return markers;
}

// Polls the queue's markers until they are wanted or the deadline passes; the last ones seen.
Markers PollMarkers(const PrivateCups& cups, const std::string& queue, const Markers& wanted) {
    const auto deadline = Clock::now() + kShowsWithin;
    Markers markers = QueueMarkers(cups, queue);
    while (!(markers == wanted) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        markers = QueueMarkers(cups, queue);
    }
    return markers;
}

std::string Joined(const std::vector<int>& values) {
    std::string text;
    for (const int n : values) text += (text.empty() ? "" : ",") + std::to_string(n);
    return text;
}

std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ",") + value;
    return text;
}

void ExpectMarkers(const Markers& seen, const Markers& wanted) {
    EXPECT_EQ(Joined(seen.levels), Joined(wanted.levels));
    EXPECT_EQ(Joined(seen.names), Joined(wanted.names));
    EXPECT_EQ(Joined(seen.colors), Joined(wanted.colors));
    EXPECT_EQ(Joined(seen.types), Joined(wanted.types));
}

// A one-page PDF on the model's smallest paper, so the job stays small.
std::string MakeDocument(const std::string& folder) {
    std::string error;
    const std::string pdf = WritePdfFromPostScript(
        folder + "/page", "%!PS\n<< /PageSize [216 360] >> setpagedevice\n0 0 0 setrgbcolor 36 36 144 288 rectfill showpage\n",
        &error);
    EXPECT_FALSE(pdf.empty()) << error;
    return pdf;
}

// Whether a PPD turns the backend's SNMP supplies off: a *cupsSNMPSupplies line whose value is
// anything but "true" in any case, as CUPS's backends read it.
bool TurnsSnmpSuppliesOff(const std::string& ppd) {
    const std::string keyword = "*cupsSNMPSupplies:";
    std::istringstream lines(ppd);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(keyword, 0) != 0) continue;
        std::string value = line.substr(keyword.size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (strcasecmp(value.c_str(), "true") != 0) return true;
    }
    return false;
}

class MarkerLevelsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/bin/lp", "/usr/bin/ipptool", "/usr/bin/gs"}) {
            if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is not installed";
        }
        if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root";
        if (!SnmpPrinter::Installed()) GTEST_SKIP() << "Net-SNMP's snmpd and snmp packages are not installed";
    }
};

// Two jobs through the queue: after the first, the queue shows the printer's toners; a level
// changed at the printer shows after the next job. Before any job the queue shows none (the
// scheduler itself never asks the printer), so what shows came from the jobs' backend.
TEST_P(MarkerLevelsTest, AQueueShowsThePrintersTonersAfterEachJob) {
    const std::string model = GetParam();
    SnmpPrinter printer;
    ASSERT_TRUE(printer.Start(model)) << printer.error();
    PrivateCups cups(model, std::string(KV_SOURCE_DIR) + "/model/" + model);
    ASSERT_TRUE(cups.started());
    ASSERT_TRUE(cups.AddQueue("net", "", {}, printer.address()));
    const std::string ppd = ReadFile(cups.dir() + "/cupsd/root/ppd/net.ppd");
    ASSERT_FALSE(ppd.empty()) << "the queue's PPD";
    EXPECT_FALSE(TurnsSnmpSuppliesOff(ppd));
    const Markers before = QueueMarkers(cups, "net");
    EXPECT_TRUE(before == Markers{}) << "markers before any job: " << Joined(before.levels) << " " << Joined(before.names);

    TempDir docs;
    const std::string document = MakeDocument(docs.path());
    int nJobs = 0;
    const auto printAndCheck = [&](const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        const int nJob = cups.Submit("net", document, {"-o", "media=Kv3x5"});
        ASSERT_GT(nJob, 0);
        ASSERT_EQ(cups.WaitForJob(nJob), "completed") << cups.JobAttributes(nJob);
        // The job reached the printer on the SNMP printer's address.
        EXPECT_FALSE(cups.Received("net", ++nJobs).empty());
        const Markers wanted = ExpectedMarkers(printer);
        ExpectMarkers(PollMarkers(cups, "net", wanted), wanted);
    };
    printAndCheck("first job");
    // Another level at the printer: the last supply (the black toner of either model), to a
    // percentage no supply had, so a stale or mixed-up value shows.
    const size_t nLast = printer.model().supplies.size() - 1;
    ASSERT_TRUE(printer.SetSupplyLevel(nLast, printer.model().supplies[nLast].nMaxCapacity * 37 / 100));
    printAndCheck("after a level changed at the printer");
    const std::vector<int> levels = QueueMarkers(cups, "net").levels;
    ASSERT_EQ(levels.size(), printer.model().supplies.size());
    EXPECT_EQ(levels.back(), 37);
}

INSTANTIATE_TEST_SUITE_P(Models, MarkerLevelsTest, ::testing::Values("kc350", "km200"));

}  // namespace
