// A network printer's own state in the Printer Application: the toners' levels, names and
// colours and the faults (paper out, jam, door open, toner low or empty, offline) the printer
// reports over SNMP, in Get-Printer-Attributes without a job, after a change at the printer, and
// while a job waits at a printer that stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/snmp_printer.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::SnmpPrinter;
using testing_support::SnmpPrinterError;
using Clock = std::chrono::steady_clock;

// How long a change at the printer may take to show (the application reads every few seconds).
constexpr std::chrono::seconds kShowsWithin(30);

std::vector<int> Integers(ipp_t* pAttributes, const char* pszName) {
    std::vector<int> values;
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes, pszName, IPP_TAG_INTEGER) : nullptr;
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) values.push_back(ippGetInteger(pAttr, i));
    return values;
}

bool HasReason(const AppServer& server, const std::string& printer, const std::string& reason) {
    IppPtr pAttributes = server.PrinterAttributes(printer);
    for (const std::string& value : Keywords(pAttributes.get(), "printer-state-reasons")) {
        if (value == reason) return true;
    }
    return false;
}

// Polls the printer's attributes until done(attributes) or the deadline; the last ones seen.
template <typename Done>
IppPtr PollPrinter(const AppServer& server, const std::string& printer, Done done) {
    const auto deadline = Clock::now() + kShowsWithin;
    IppPtr pAttributes;
    while (Clock::now() < deadline) {
        pAttributes = server.PrinterAttributes(printer);
        if (pAttributes && done(pAttributes.get())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return pAttributes;
}

// Polls printer-state-reasons until reason is there (bPresent) or gone; whether it got so.
bool ReasonBecomes(const AppServer& server, const std::string& printer, const std::string& reason, bool bPresent) {
    const auto deadline = Clock::now() + kShowsWithin;
    while (Clock::now() < deadline) {
        if (HasReason(server, printer, reason) == bPresent) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// An SNMP printer and the application in front of it: the emulator listens on the SNMP
// printer's address, so the printer's device URI names the host that answers SNMP.
class PrinterStatusTest : public PrinterAppTest {
protected:
    void SetUp() override {
        if (!SnmpPrinter::Installed()) GTEST_SKIP() << "Net-SNMP's snmpd and snmp packages are not installed";
    }

    void Start(const std::string& model, ServerOptions options = {}) {
        ASSERT_TRUE(m_snmp.Start(model)) << m_snmp.error();
        options.printerAddress = m_snmp.address();
        m_server = std::make_unique<AppServer>(options);
        ASSERT_TRUE(m_server->Start());
        ASSERT_TRUE(m_server->AddPrinter("net", model));
    }

    SnmpPrinter m_snmp;
    std::unique_ptr<AppServer> m_server;
};

TEST_F(PrinterStatusTest, ShowsThePrintersTonersWithoutAJob) {
    for (const std::string model : {"kc350", "km200"}) {
        SCOPED_TRACE(model);
        SnmpPrinter snmp;
        ASSERT_TRUE(snmp.Start(model)) << snmp.error();
        ServerOptions options;
        options.printerAddress = snmp.address();
        AppServer server(options);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.AddPrinter("net", model));
        std::vector<std::string> names, colors;
        std::vector<int> levels;
        for (const testing_support::SnmpSupply& supply : snmp.model().supplies) {
            names.push_back(supply.description);
            colors.push_back(testing_support::IppMarkerColor(supply.colorant));
            levels.push_back(supply.nLevel * 100 / supply.nMaxCapacity);
        }
        EXPECT_EQ(names.size(), model == "kc350" ? 4u : 1u);
        IppPtr pAttributes = PollPrinter(server, "net", [&](ipp_t* p) {
            return Keywords(p, "marker-names") == names && Integers(p, "marker-levels") == levels;
        });
        EXPECT_EQ(Keywords(pAttributes.get(), "marker-names"), names);
        EXPECT_EQ(Integers(pAttributes.get(), "marker-levels"), levels);
        EXPECT_EQ(Keywords(pAttributes.get(), "marker-colors"), colors);
        std::vector<std::string> types(names.size(), "toner");
        EXPECT_EQ(Keywords(pAttributes.get(), "marker-types"), types);
        EXPECT_EQ(server.JobFolders().size(), 0u) << "no job was needed";
    }
}

TEST_F(PrinterStatusTest, ALevelChangedAtThePrinterShows) {
    ASSERT_NO_FATAL_FAILURE(Start("kc350"));
    const int nMagentaMax = m_snmp.model().supplies[1].nMaxCapacity;
    ASSERT_TRUE(m_snmp.SetSupplyLevel(1, nMagentaMax * 42 / 100));
    IppPtr pAttributes = PollPrinter(*m_server, "net", [](ipp_t* p) {
        const std::vector<int> levels = Integers(p, "marker-levels");
        return levels.size() == 4 && levels[1] == 42;
    });
    const std::vector<int> levels = Integers(pAttributes.get(), "marker-levels");
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[1], 42);
    // An empty toner is an empty toner, whatever the error state says.
    ASSERT_TRUE(m_snmp.SetSupplyLevel(3, 0));
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "toner-empty", true));
    ASSERT_TRUE(m_snmp.SetSupplyLevel(3, m_snmp.model().supplies[3].nMaxCapacity));
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "toner-empty", false));
    // A few impressions left, under one percent of the toner: low, not empty.
    ASSERT_TRUE(m_snmp.SetSupplyLevel(3, m_snmp.model().supplies[3].nMaxCapacity / 200));
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "toner-low", true));
    EXPECT_FALSE(HasReason(*m_server, "net", "toner-empty"));
    const std::vector<int> nearlyEmpty = Integers(m_server->PrinterAttributes("net").get(), "marker-levels");
    ASSERT_EQ(nearlyEmpty.size(), 4u);
    EXPECT_GT(nearlyEmpty[3], 0);
}

// Each fault of hrPrinterDetectedErrorState as its printer-state-reasons keyword.
struct FaultCase {
    SnmpPrinterError error;
    const char* pszReason;
};
constexpr FaultCase kFaults[] = {
    {SnmpPrinterError::NoPaper, "media-empty"}, {SnmpPrinterError::LowPaper, "media-low"},
    {SnmpPrinterError::Jammed, "media-jam"},    {SnmpPrinterError::DoorOpen, "cover-open"},
    {SnmpPrinterError::LowToner, "toner-low"},  {SnmpPrinterError::NoToner, "toner-empty"},
    {SnmpPrinterError::Offline, "offline"},
};

TEST_F(PrinterStatusTest, EachFaultShowsAndClearsWhileIdle) {
    ASSERT_NO_FATAL_FAILURE(Start("km200"));
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.pszReason);
        m_snmp.SetErrors({fault.error});
        EXPECT_TRUE(ReasonBecomes(*m_server, "net", fault.pszReason, true)) << "the fault never showed";
        m_snmp.SetErrors({});
        EXPECT_TRUE(ReasonBecomes(*m_server, "net", fault.pszReason, false)) << "the fault never cleared";
    }
    // Two at once, and one of them cleared: the other stays.
    m_snmp.SetErrors({SnmpPrinterError::DoorOpen, SnmpPrinterError::Jammed});
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "cover-open", true));
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "media-jam", true));
    m_snmp.SetErrors({SnmpPrinterError::Jammed});
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "cover-open", false));
    EXPECT_TRUE(HasReason(*m_server, "net", "media-jam"));
}

// A printer that answered and then stops answering (switched off, unplugged) is offline, its
// earlier fault no longer claimed; once it answers again, it says what it says.
TEST_F(PrinterStatusTest, APrinterThatStopsAnsweringIsOfflineUntilItAnswersAgain) {
    ASSERT_NO_FATAL_FAILURE(Start("km200"));
    m_snmp.SetErrors({SnmpPrinterError::Jammed});
    ASSERT_TRUE(ReasonBecomes(*m_server, "net", "media-jam", true));
    const std::string address = m_snmp.address();
    m_snmp.Stop();
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "offline", true)) << "a printer out of reach never showed offline";
    EXPECT_FALSE(HasReason(*m_server, "net", "media-jam")) << "a jam claimed of a printer that no longer answers";
    // Its toner keeps the level it reported last.
    EXPECT_EQ(Integers(m_server->PrinterAttributes("net").get(), "marker-levels").size(), 1u);
    SnmpPrinter again;
    ASSERT_TRUE(again.Start("km200", address)) << again.error();
    ASSERT_TRUE(again.SetSupplyLevel(0, again.model().supplies[0].nMaxCapacity * 33 / 100));
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "offline", false)) << "the printer answers again, and is still offline";
    IppPtr pAttributes = PollPrinter(*m_server, "net", [](ipp_t* p) { return Integers(p, "marker-levels") == std::vector<int>{33}; });
    EXPECT_EQ(Integers(pAttributes.get(), "marker-levels"), std::vector<int>{33});
}

// What a job says of itself: its reasons and its message.
struct JobSays {
    std::vector<std::string> reasons;
    std::string message;
    bool HasReason(const std::string& reason) const {
        return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
    }
};

JobSays ReadJob(const AppServer& server, const std::string& printer, int nJob) {
    IppPtr pAttributes = server.JobAttributes(printer, nJob, "alice");
    JobSays says;
    says.reasons = Keywords(pAttributes.get(), "job-state-reasons");
    ipp_attribute_t* pMessage = pAttributes ? ippFindAttribute(pAttributes.get(), "job-state-message", IPP_TAG_TEXT) : nullptr;
    if (pMessage != nullptr) says.message = ippGetString(pMessage, 0, nullptr);
    return says;
}

// Polls the job until done(what it says) or the deadline; what it said last.
template <typename Done>
JobSays PollJob(const AppServer& server, const std::string& printer, int nJob, Done done) {
    const auto deadline = Clock::now() + kShowsWithin;
    JobSays says;
    while (Clock::now() < deadline) {
        says = ReadJob(server, printer, nJob);
        if (done(says)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return says;
}

// A printer that takes nothing (it stopped) and a job of printer-ready data more than its small
// receive buffer takes: the job waits at the printer while the test changes the printer's faults.
class JobAtAStoppedPrinterTest : public PrinterStatusTest {
protected:
    void SetUp() override {
        PrinterStatusTest::SetUp();
        if (IsSkipped()) return;
        ServerOptions options;
        options.printerNeverReads = true;
        ASSERT_NO_FATAL_FAILURE(Start("kc350", options));
        std::mt19937 random(7);
        std::string bytes(4 << 20, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        const std::string path = m_docs / "ready.prn";
        testing_support::WriteFile(path, bytes);
        m_nJob = m_server->Print("net", path, "application/vnd.kelvane-printer-stream");
        ASSERT_GT(m_nJob, 0);
        const auto deadline = Clock::now() + kShowsWithin;
        while (Clock::now() < deadline && m_server->JobState("net", m_nJob) != IPP_JSTATE_PROCESSING)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(m_server->JobState("net", m_nJob), IPP_JSTATE_PROCESSING);
    }

    int m_nJob = 0;
};

TEST_F(JobAtAStoppedPrinterTest, PaperOutShowsInThePrinterAndTheJobUntilItIsMended) {
    const JobSays before = ReadJob(*m_server, "net", m_nJob);
    EXPECT_FALSE(before.HasReason("printer-stopped"));
    m_snmp.SetErrors({SnmpPrinterError::NoPaper});
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "media-empty", true));
    JobSays waiting = PollJob(*m_server, "net", m_nJob, [](const JobSays& says) { return says.HasReason("printer-stopped"); });
    EXPECT_TRUE(waiting.HasReason("printer-stopped"));
    EXPECT_EQ(waiting.message, "Waiting for the printer: out of paper.");
    EXPECT_EQ(m_server->JobState("net", m_nJob), IPP_JSTATE_PROCESSING) << "the job no longer waits";
    // A second fault joins the first in the job's words.
    m_snmp.SetErrors({SnmpPrinterError::NoPaper, SnmpPrinterError::DoorOpen});
    waiting = PollJob(*m_server, "net", m_nJob,
                      [](const JobSays& says) { return says.message == "Waiting for the printer: out of paper, cover open."; });
    EXPECT_EQ(waiting.message, "Waiting for the printer: out of paper, cover open.");
    // Mended: the printer prints again, and the job says what PAPPL says of a printing job.
    m_snmp.SetErrors({});
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "media-empty", false));
    const JobSays after = PollJob(*m_server, "net", m_nJob, [](const JobSays& says) { return !says.HasReason("printer-stopped"); });
    EXPECT_FALSE(after.HasReason("printer-stopped"));
    EXPECT_EQ(after.message, "Job printing.");
    m_server->JobOperation(IPP_OP_CANCEL_JOB, "net", m_nJob);
    EXPECT_EQ(m_server->WaitForJobEnd("net", m_nJob, 60), IPP_JSTATE_CANCELED);
}

// Each fault while the job waits: in the printer's reasons, and (for those that stop a printer)
// in the job's, each gone again once the printer clears it.
TEST_F(JobAtAStoppedPrinterTest, EachFaultShowsAndClearsDuringTheJob) {
    const std::set<std::string> kWarnings = {"media-low", "toner-low"};
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.pszReason);
        const bool bStops = kWarnings.count(fault.pszReason) == 0;
        m_snmp.SetErrors({fault.error});
        EXPECT_TRUE(ReasonBecomes(*m_server, "net", fault.pszReason, true)) << "the fault never showed";
        const JobSays waiting = PollJob(*m_server, "net", m_nJob, [&](const JobSays& says) { return says.HasReason("printer-stopped") == bStops; });
        EXPECT_EQ(waiting.HasReason("printer-stopped"), bStops) << waiting.message;
        m_snmp.SetErrors({});
        EXPECT_TRUE(ReasonBecomes(*m_server, "net", fault.pszReason, false)) << "the fault never cleared";
        const JobSays after = PollJob(*m_server, "net", m_nJob, [](const JobSays& says) { return !says.HasReason("printer-stopped"); });
        EXPECT_FALSE(after.HasReason("printer-stopped"));
        EXPECT_EQ(after.message, "Job printing.");
    }
    EXPECT_EQ(m_server->JobState("net", m_nJob), IPP_JSTATE_PROCESSING);
    m_server->JobOperation(IPP_OP_CANCEL_JOB, "net", m_nJob);
    EXPECT_EQ(m_server->WaitForJobEnd("net", m_nJob, 60), IPP_JSTATE_CANCELED);
}

// A warning (toner low) is no stop: the job's reasons and message stay its own.
TEST_F(JobAtAStoppedPrinterTest, AWarningLeavesTheJobAlone) {
    m_snmp.SetErrors({SnmpPrinterError::LowToner});
    EXPECT_TRUE(ReasonBecomes(*m_server, "net", "toner-low", true));
    const JobSays says = ReadJob(*m_server, "net", m_nJob);
    EXPECT_FALSE(says.HasReason("printer-stopped"));
    EXPECT_EQ(says.message, "Job printing.");
    m_server->JobOperation(IPP_OP_CANCEL_JOB, "net", m_nJob);
    EXPECT_EQ(m_server->WaitForJobEnd("net", m_nJob, 60), IPP_JSTATE_CANCELED);
}

// A job that ends while the printer is still out of paper keeps no word of it: the cancelled job
// is no longer held up, whatever the printer says.
TEST_F(JobAtAStoppedPrinterTest, AJobThatEndsDuringTheFaultNoLongerShowsIt) {
    m_snmp.SetErrors({SnmpPrinterError::Jammed});
    const JobSays waiting = PollJob(*m_server, "net", m_nJob, [](const JobSays& says) { return says.HasReason("printer-stopped"); });
    ASSERT_TRUE(waiting.HasReason("printer-stopped"));
    EXPECT_EQ(waiting.message, "Waiting for the printer: paper jam.");
    m_server->JobOperation(IPP_OP_CANCEL_JOB, "net", m_nJob);
    EXPECT_EQ(m_server->WaitForJobEnd("net", m_nJob, 60), IPP_JSTATE_CANCELED);
    const JobSays after = PollJob(*m_server, "net", m_nJob, [](const JobSays& says) { return !says.HasReason("printer-stopped"); });
    EXPECT_FALSE(after.HasReason("printer-stopped"));
    EXPECT_NE(after.message.find("anceled"), std::string::npos) << after.message;
    EXPECT_TRUE(HasReason(*m_server, "net", "media-jam")) << "the printer itself is still jammed";
}

}  // namespace
