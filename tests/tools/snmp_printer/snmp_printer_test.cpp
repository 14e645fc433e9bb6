// The test printer that answers SNMP, read back by Net-SNMP's own client tools and by PAPPL's
// network device layer: every model's values, changes seen by the next request, faults in the
// bit order of the Host Resources MIB, read-only access, and printers side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pappl/pappl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/snmp_printer.h"

namespace {

using namespace testing_support;
using snmp_oid::Column;
using Clock = std::chrono::steady_clock;

// Values as snmpget -Ov prints them, with their types.
std::string Str(const std::string& text) { return "STRING: \"" + text + "\""; }
std::string Int(int nValue) { return "INTEGER: " + std::to_string(nValue); }
std::string Hex(const std::string& octets) { return "Hex-STRING: " + octets; }

// The next GET of oid, which answers within a second: a change the test made before it shows
// there at once, as the agent reads the values file for every request.
std::string NextGet(const SnmpPrinter& printer, const std::string& oid) {
    const auto started = Clock::now();
    std::string value = printer.Get(oid);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1)) << oid << " took a second or more";
    return value;
}

// The lines of text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (size_t nEnd = text.find('\n'); nEnd != std::string::npos; nStart = nEnd + 1, nEnd = text.find('\n', nStart)) {
        lines.push_back(text.substr(nStart, nEnd - nStart));
    }
    if (nStart < text.size()) lines.push_back(text.substr(nStart));
    return lines;
}

class SnmpPrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SnmpPrinter::Installed()) {
            GTEST_SKIP() << "Net-SNMP is not installed: the test printer needs /usr/sbin/snmpd (package snmpd) and "
                            "snmpget/snmpwalk (package snmp)";
        }
    }

    // Starts printer for model; a failure says why (snmpd's log included).
    static void StartPrinter(SnmpPrinter& printer, const std::string& model) {
        ASSERT_TRUE(printer.Start(model)) << printer.error();
    }
};

TEST_F(SnmpPrinterTest, AnswersEachModelsValues) {
    for (const std::string name : {"kc350", "km200"}) {
        SCOPED_TRACE(name);
        SnmpPrinter printer;
        ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, name));
        const SnmpModel& model = *FindSnmpModel(name);
        const struct {
            std::string oid, expected;
        } cases[] = {
            {snmp_oid::kSysDescr, Str(model.sysDescr)},
            {snmp_oid::kSysObjectId, "OID: " + model.sysObjectId},
            {snmp_oid::kHrDeviceType, "OID: .1.3.6.1.2.1.25.3.1.5"},  // hrDevicePrinter
            {snmp_oid::kHrDeviceDescr, Str(model.deviceDescr)},
            {snmp_oid::kHrDeviceStatus, Int(2)},   // running
            {snmp_oid::kHrPrinterStatus, Int(3)},  // idle
            {snmp_oid::kHrPrinterDetectedErrorState, Hex("00 00")},
            {snmp_oid::kPrtGeneralCurrentLocalization, Int(1)},
            {snmp_oid::kPrtLocalizationCharacterSet, Int(106)},  // csUTF8
            {snmp_oid::kPrtGeneralPrinterName, Str(model.printerName)},
            {snmp_oid::kPpmPrinterIEEE1284DeviceId, Str(model.deviceId)},
            {Column(snmp_oid::kPrtInputEntry, 9, 1), Int(model.tray.nMaxCapacity)},
            {Column(snmp_oid::kPrtInputEntry, 10, 1), Int(model.tray.nLevel)},
            {Column(snmp_oid::kPrtInputEntry, 13, 1), Str(model.tray.name)},
            {snmp_oid::kPrtMarkerLifeCount, "Counter32: 0"},
        };
        for (const auto& oneCase : cases) {
            std::string error;
            EXPECT_EQ(printer.Get(oneCase.oid, &error), oneCase.expected) << oneCase.oid << ": " << error;
        }
        for (size_t nSupply = 0; nSupply < model.supplies.size(); ++nSupply) {
            const SnmpSupply& supply = model.supplies[nSupply];
            const int nRow = static_cast<int>(nSupply) + 1;
            SCOPED_TRACE(supply.colorant);
            const std::string& entry = snmp_oid::kPrtMarkerSuppliesEntry;
            EXPECT_EQ(printer.Get(Column(entry, 3, nRow)), Int(nRow));  // its colorant's index
            EXPECT_EQ(printer.Get(Column(entry, 4, nRow)), Int(3));                   // supplyThatIsConsumed
            EXPECT_EQ(printer.Get(Column(entry, 5, nRow)), Int(3));                   // toner
            EXPECT_EQ(printer.Get(Column(entry, 6, nRow)), Str(supply.description));
            EXPECT_EQ(printer.Get(Column(entry, 7, nRow)), Int(7));  // impressions
            EXPECT_EQ(printer.Get(Column(entry, 8, nRow)), Int(supply.nMaxCapacity));
            EXPECT_EQ(printer.Get(Column(entry, 9, nRow)), Int(supply.nLevel));
            EXPECT_EQ(printer.Get(snmp_oid::kPrtMarkerColorantValue + "." + std::to_string(nRow)), Str(supply.colorant));
        }
    }
    // The colour model has the four toners in the usual order, the monochrome one black only.
    ASSERT_EQ(FindSnmpModel("kc350")->supplies.size(), 4u);
    EXPECT_EQ(FindSnmpModel("kc350")->supplies[3].colorant, "black");
    ASSERT_EQ(FindSnmpModel("km200")->supplies.size(), 1u);
    EXPECT_EQ(FindSnmpModel("km200")->supplies[0].colorant, "black");
}

// A walk is how PAPPL and monitoring tools read the tables: every row in order, and nothing of
// the host the agent runs on (its processors, disks and network cards are no printer's).
TEST_F(SnmpPrinterTest, WalksGiveThePrintersTablesAndNothingOfTheHost) {
    SnmpPrinter printer;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, "kc350"));
    const std::vector<std::string> levels = Lines(printer.Walk(snmp_oid::kPrtMarkerSuppliesLevel));
    ASSERT_EQ(levels.size(), 4u) << printer.Walk(snmp_oid::kPrtMarkerSuppliesLevel);
    for (size_t nSupply = 0; nSupply < levels.size(); ++nSupply) {
        EXPECT_EQ(levels[nSupply], "." + snmp_oid::kPrtMarkerSuppliesLevel + "." + std::to_string(nSupply + 1) +
                                       " = INTEGER: " + std::to_string(printer.model().supplies[nSupply].nLevel));
    }
    const std::vector<std::string> colorants = Lines(printer.Walk(snmp_oid::kPrtMarkerColorantValue));
    ASSERT_EQ(colorants.size(), 4u);
    EXPECT_EQ(colorants[0], "." + snmp_oid::kPrtMarkerColorantValue + ".1 = STRING: \"cyan\"");
    EXPECT_EQ(colorants[3], "." + snmp_oid::kPrtMarkerColorantValue + ".4 = STRING: \"black\"");
    // The Host Resources subtree has the one printer device and its printer row only.
    for (const std::string& line : Lines(printer.Walk("1.3.6.1.2.1.25"))) {
        EXPECT_TRUE(line.rfind(".1.3.6.1.2.1.25.3.2.1.", 0) == 0 || line.rfind(".1.3.6.1.2.1.25.3.5.1.", 0) == 0) << line;
        EXPECT_EQ(line.find(".1 = "), line.find(" = ") - 2) << "not device 1: " << line;
    }
    // A walk of everything passes from snmpd's system group through our three subtrees to the
    // end, in order (snmpwalk stops with "OID not increasing" otherwise).
    const std::string everything = printer.Walk("1.3");
    EXPECT_EQ(everything.find("not increasing"), std::string::npos) << everything;
    EXPECT_NE(everything.find(".1.3.6.1.2.1.1.1.0 = STRING:"), std::string::npos) << everything;
    EXPECT_NE(everything.find("." + snmp_oid::kPpmPrinterIEEE1284DeviceId + " = STRING: \"MFG:Kelvane;MDL:KC350;"),
              std::string::npos)
        << everything;
    EXPECT_NE(everything.find("No more variables left in this MIB View"), std::string::npos) << everything;
    EXPECT_FALSE(FileExists(printer.ValuesFile() + ".errors")) << ReadFile(printer.ValuesFile() + ".errors");
}

TEST_F(SnmpPrinterTest, ChangesAreSeenByTheNextGet) {
    SnmpPrinter printer;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, "kc350"));
    const std::string yellowLevel = Column(snmp_oid::kPrtMarkerSuppliesEntry, 9, 3);
    ASSERT_TRUE(printer.SetSupplyLevel(2, 140));  // yellow nearly empty
    EXPECT_EQ(NextGet(printer, yellowLevel), Int(140));
    EXPECT_EQ(printer.Get(Column(snmp_oid::kPrtMarkerSuppliesEntry, 9, 2)), Int(4900)) << "another toner changed too";
    ASSERT_TRUE(printer.SetSupplyLevel(2, -3));  // "some remaining", as printers without a gauge say
    EXPECT_EQ(NextGet(printer, yellowLevel), Int(-3));
    EXPECT_FALSE(printer.SetSupplyLevel(4, 10)) << "the colour model has four toners only";

    printer.SetStatus(SnmpPrinterStatus::Printing);
    EXPECT_EQ(NextGet(printer, snmp_oid::kHrPrinterStatus), Int(4));
    printer.SetTrayLevel(0);
    EXPECT_EQ(NextGet(printer, Column(snmp_oid::kPrtInputEntry, 10, 1)), Int(0));
    printer.SetPageCount(1234);
    EXPECT_EQ(NextGet(printer, snmp_oid::kPrtMarkerLifeCount), "Counter32: 1234");

    // Faults that stop printing take the device down, others leave it at a warning.
    printer.SetErrors({SnmpPrinterError::NoPaper, SnmpPrinterError::InputTrayEmpty});
    EXPECT_EQ(NextGet(printer, snmp_oid::kHrPrinterDetectedErrorState), Hex("40 04"));
    EXPECT_EQ(printer.Get(snmp_oid::kHrDeviceStatus), Int(5));  // down
    printer.SetErrors({SnmpPrinterError::LowToner});
    EXPECT_EQ(NextGet(printer, snmp_oid::kHrPrinterDetectedErrorState), Hex("20 00"));
    EXPECT_EQ(printer.Get(snmp_oid::kHrDeviceStatus), Int(3));  // warning
    printer.SetErrors({});
    EXPECT_EQ(NextGet(printer, snmp_oid::kHrPrinterDetectedErrorState), Hex("00 00"));
    EXPECT_EQ(printer.Get(snmp_oid::kHrDeviceStatus), Int(2));  // running
}

// Each fault alone, with its octets written out by hand from the MIB's numbering (lowPaper is
// bit 0, the high bit of the first octet), not computed as the helper computes them.
TEST_F(SnmpPrinterTest, EachFaultSetsItsOwnBitOfTheErrorState) {
    const struct {
        SnmpPrinterError error;
        const char* pszOctets;
    } cases[] = {
        {SnmpPrinterError::LowPaper, "80 00"},         {SnmpPrinterError::NoPaper, "40 00"},
        {SnmpPrinterError::LowToner, "20 00"},         {SnmpPrinterError::NoToner, "10 00"},
        {SnmpPrinterError::DoorOpen, "08 00"},         {SnmpPrinterError::Jammed, "04 00"},
        {SnmpPrinterError::Offline, "02 00"},          {SnmpPrinterError::ServiceRequested, "01 00"},
        {SnmpPrinterError::InputTrayMissing, "00 80"}, {SnmpPrinterError::OutputTrayMissing, "00 40"},
        {SnmpPrinterError::MarkerSupplyMissing, "00 20"}, {SnmpPrinterError::OutputNearFull, "00 10"},
        {SnmpPrinterError::OutputFull, "00 08"},       {SnmpPrinterError::InputTrayEmpty, "00 04"},
        {SnmpPrinterError::OverduePreventMaint, "00 02"},
    };
    SnmpPrinter printer;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, "km200"));
    for (const auto& oneCase : cases) {
        SCOPED_TRACE(oneCase.pszOctets);
        printer.SetErrors({oneCase.error});
        EXPECT_EQ(NextGet(printer, snmp_oid::kHrPrinterDetectedErrorState), Hex(oneCase.pszOctets));
    }
}

// The community is read-only: a SET is refused and changes nothing.
TEST_F(SnmpPrinterTest, RefusesWrites) {
    SnmpPrinter printer;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, "km200"));
    const std::string blackLevel = Column(snmp_oid::kPrtMarkerSuppliesEntry, 9, 1);
    for (const char* pszVersion : {"-v1", "-v2c"}) {
        const ProcessResult set =
            RunProcess("/usr/bin/snmpset", {pszVersion, "-c", "public", "-t", "1", "-r", "0", printer.address(), blackLevel, "i", "1"});
        EXPECT_NE(set.nExitStatus, 0) << pszVersion << ": " << set.out;
        EXPECT_NE(set.err.find(pszVersion == std::string("-v1") ? "noSuchName" : "noAccess"), std::string::npos)
            << pszVersion << ": " << set.err;
    }
    EXPECT_EQ(printer.Get(blackLevel), Int(4500));
    // Another community gets no answer at all, as snmpd drops requests it does not know.
    const ProcessResult other =
        RunProcess("/usr/bin/snmpget", {"-v1", "-c", "private", "-t", "0.5", "-r", "0", printer.address(), blackLevel});
    EXPECT_NE(other.nExitStatus, 0);
    EXPECT_NE(other.err.find("Timeout"), std::string::npos) << other.err;
}

// Printers of parallel tests each have an address of their own; one that stops answers no more
// and leaves the other running; an address another printer holds is refused, not shared.
TEST_F(SnmpPrinterTest, PrintersSideBySideHaveAddressesOfTheirOwn) {
    SnmpPrinter colour, mono;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(colour, "kc350"));
    ASSERT_NO_FATAL_FAILURE(StartPrinter(mono, "km200"));
    EXPECT_NE(colour.address(), mono.address());
    EXPECT_EQ(colour.address().rfind("127.", 0), 0u) << colour.address();
    EXPECT_EQ(colour.Get(snmp_oid::kPpmPrinterIEEE1284DeviceId), Str("MFG:Kelvane;MDL:KC350;CMD:PJL,PWG;"));
    EXPECT_EQ(mono.Get(snmp_oid::kPpmPrinterIEEE1284DeviceId), Str("MFG:Kelvane;MDL:KM200;CMD:PJL,PWG;"));

    SnmpPrinter intruder;
    EXPECT_FALSE(intruder.Start("km200", colour.address())) << "two agents on " << colour.address();
    EXPECT_NE(intruder.error().find("Error opening"), std::string::npos) << "not refused by the bind: " << intruder.error();
    EXPECT_FALSE(intruder.Running());
    EXPECT_EQ(colour.Get(snmp_oid::kPpmPrinterIEEE1284DeviceId), Str("MFG:Kelvane;MDL:KC350;CMD:PJL,PWG;"));

    const int nColourPid = colour.pid();
    colour.Stop();
    EXPECT_FALSE(colour.Running());
    EXPECT_NE(kill(nColourPid, 0), 0) << "the agent outlived Stop";
    std::string error;
    EXPECT_EQ(colour.Get(snmp_oid::kSysDescr, &error), "");
    EXPECT_NE(error.find("Timeout"), std::string::npos) << error;
    EXPECT_EQ(mono.Get(snmp_oid::kHrPrinterStatus), Int(3));
}

// A TCP listener on the printer's address, as PAPPL's socket device connects before it asks SNMP
// (the connection waits in the backlog; nothing is printed).
class RawPort {
public:
    explicit RawPort(const std::string& address) {
        m_nFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
        socklen_t nLength = sizeof(bound);
        if (m_nFd < 0 || bind(m_nFd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 || listen(m_nFd, 4) != 0 ||
            getsockname(m_nFd, reinterpret_cast<sockaddr*>(&bound), &nLength) != 0) {
            return;
        }
        m_nPort = ntohs(bound.sin_port);
    }
    ~RawPort() {
        if (m_nFd >= 0) close(m_nFd);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;
    int port() const { return m_nPort; }

private:
    int m_nFd = -1;
    int m_nPort = 0;
};

struct PapplDeviceCloser {
    void operator()(pappl_device_t* pDevice) const { papplDeviceClose(pDevice); }
};

void CollectDeviceError(const char* pszMessage, void* pData) { *static_cast<std::string*>(pData) += pszMessage; }

// What the Printer Application will see: PAPPL's network device reads the supplies (their
// colours, levels in percent of the capacity, toner type) from a printer at
// socket://ADDRESS:PORT, and the levels again at each query.
TEST_F(SnmpPrinterTest, PapplsDeviceLayerReadsTheSupplies) {
    SnmpPrinter printer;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, "kc350"));
    RawPort raw(printer.address());
    ASSERT_GT(raw.port(), 0) << "no TCP listener on " << printer.address();
    const std::string uri = "socket://" + printer.address() + ":" + std::to_string(raw.port());
    std::string deviceError;
    std::unique_ptr<pappl_device_t, PapplDeviceCloser> device(papplDeviceOpen(uri.c_str(), "snmp-test", CollectDeviceError, &deviceError));
    ASSERT_NE(device, nullptr) << uri << ": " << deviceError;

    pappl_supply_t supplies[8] = {};
    ASSERT_EQ(papplDeviceGetSupplies(device.get(), 8, supplies), 4) << printer.Log();
    const struct {
        pappl_supply_color_t color;
        const char* pszDescription;
        int nPercent;
    } expected[] = {
        {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Toner Cartridge", 80},        // 5600 of 7000
        {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Toner Cartridge", 70},  // 4900 of 7000
        {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Toner Cartridge", 50},    // 3500 of 7000
        {PAPPL_SUPPLY_COLOR_BLACK, "Black Toner Cartridge", 80},      // 8000 of 10000
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].pszDescription);
        EXPECT_EQ(supplies[i].color, expected[i].color);
        EXPECT_STREQ(supplies[i].description, expected[i].pszDescription);
        EXPECT_EQ(supplies[i].level, expected[i].nPercent);
        EXPECT_EQ(supplies[i].type, PAPPL_SUPPLY_TYPE_TONER);
        EXPECT_TRUE(supplies[i].is_consumed);
    }
    // PAPPL asks again for the levels only: a toner the test empties shows at the next query.
    ASSERT_TRUE(printer.SetSupplyLevel(0, 700));
    ASSERT_EQ(papplDeviceGetSupplies(device.get(), 8, supplies), 4);
    EXPECT_EQ(supplies[0].level, 10);
    EXPECT_EQ(supplies[1].level, 70);
}

// PAPPL's device status asks hrPrinterDetectedErrorState without the device's index
// (1.3.6.1.2.1.25.3.5.1.2, in PAPPL 1.3.1 as in 1.4.11), which a printer answers with
// noSuchName: PAPPL reports no fault whatever the printer says, so the application has to read
// hrPrinterDetectedErrorState.1 itself. Should a PAPPL of the future ask for the row, this test
// says so, and the faults can come from papplDeviceGetStatus.
TEST_F(SnmpPrinterTest, PapplsDeviceStatusMissesThePrintersFaults) {
    SnmpPrinter printer;
    ASSERT_NO_FATAL_FAILURE(StartPrinter(printer, "km200"));
    RawPort raw(printer.address());
    ASSERT_GT(raw.port(), 0) << "no TCP listener on " << printer.address();
    const std::string uri = "socket://" + printer.address() + ":" + std::to_string(raw.port());
    std::string deviceError;
    std::unique_ptr<pappl_device_t, PapplDeviceCloser> device(papplDeviceOpen(uri.c_str(), "snmp-test", CollectDeviceError, &deviceError));
    ASSERT_NE(device, nullptr) << uri << ": " << deviceError;

    printer.SetErrors({SnmpPrinterError::NoPaper, SnmpPrinterError::DoorOpen});
    EXPECT_EQ(NextGet(printer, snmp_oid::kHrPrinterDetectedErrorState), Hex("48 00"));
    std::string error;
    EXPECT_EQ(printer.Get("1.3.6.1.2.1.25.3.5.1.2", &error), "");
    EXPECT_NE(error.find("noSuchName"), std::string::npos) << error;
    EXPECT_EQ(papplDeviceGetStatus(device.get()), PAPPL_PREASON_NONE)
        << "PAPPL now reads the printer's faults (media-empty and door-open expected): the application may rely on "
           "papplDeviceGetStatus";
}

}  // namespace
