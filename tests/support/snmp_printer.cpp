// The test printer that answers SNMP: the models' values, snmpd's configuration and values file,
// and starting and ending the agent.
#include "tests/support/snmp_printer.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace testing_support {

namespace {

constexpr const char* kSnmpd = "/usr/sbin/snmpd";
constexpr const char* kSnmpGet = "/usr/bin/snmpget";
constexpr const char* kSnmpWalk = "/usr/bin/snmpwalk";
constexpr const char* kTimeout = "/usr/bin/timeout";
// The agent ends by itself after this long, like fake_printer, should a crashed test leave it.
constexpr const char* kLifetime = "1800";
constexpr int kStartSeconds = 10;
constexpr int kStartAttempts = 8;

// The subtrees our pass_persist program serves; snmpd's own system group answers sysDescr.
constexpr const char* kServedSubtrees[] = {".1.3.6.1.2.1.25", ".1.3.6.1.2.1.43", ".1.3.6.1.4.1.2699"};

// sysObjectID under enterprise 32473, the number set aside for examples and documentation.
const std::vector<SnmpModel>& Models() {
    static const std::vector<SnmpModel> models = {
        {.name = "kc350",
         .sysDescr = "Kelvane KC350 colour laser printer",
         .sysObjectId = ".1.3.6.1.4.1.32473.1.350",
         .deviceDescr = "Kelvane KC350",
         .printerName = "Kelvane KC350",
         .serialNumber = "KC350T0001",
         .deviceId = "MFG:Kelvane;MDL:KC350;CMD:PJL,PWG;",
         // Every toner at another level, so a mixed-up index shows.
         .supplies = {{"cyan", "Cyan Toner Cartridge", 7000, 5600},
                      {"magenta", "Magenta Toner Cartridge", 7000, 4900},
                      {"yellow", "Yellow Toner Cartridge", 7000, 3500},
                      {"black", "Black Toner Cartridge", 10000, 8000}},
         .tray = {"Tray 1", "iso-a4-white", 250, 200}},
        {.name = "km200",
         .sysDescr = "Kelvane KM200 monochrome laser printer",
         .sysObjectId = ".1.3.6.1.4.1.32473.1.200",
         .deviceDescr = "Kelvane KM200",
         .printerName = "Kelvane KM200",
         .serialNumber = "KM200T0001",
         .deviceId = "MFG:Kelvane;MDL:KM200;CMD:PJL,PWG;",
         .supplies = {{"black", "Black Toner Cartridge", 6000, 4500}},
         .tray = {"Tray 1", "iso-a4-white", 250, 150}},
    };
    return models;
}

void Sleep(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

// Whether something is bound to UDP port 161 of address (/proc/net/udp gives the address as the
// kernel prints the raw 32-bit value of its network-order bytes: "0100007F:00A1" for
// 127.0.0.1:161 on a little-endian machine).
bool UdpPortTaken(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return true;
    char szKey[32];
    std::snprintf(szKey, sizeof(szKey), "%08X:00A1", static_cast<unsigned>(parsed.s_addr));
    return ReadFile("/proc/net/udp").find(szKey) != std::string::npos;
}

// A 127.0.0.0/8 address away from 127.0.0.x and 127.0.1.1 (the host's names) that nothing
// holds port 161 of; drawn per process and attempt, so parallel tests get different ones.
std::string FreeLoopbackAddress() {
    static std::mt19937 random(static_cast<unsigned>(getpid()) ^ std::random_device{}());
    for (;;) {
        const std::string address = "127." + std::to_string(100 + random() % 100) + "." + std::to_string(1 + random() % 254) +
                                    "." + std::to_string(1 + random() % 254);
        if (!UdpPortTaken(address)) return address;
    }
}

// Whether the text is one line snmpd's configuration and the pass directive's values keep whole.
bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

bool Critical(SnmpPrinterError error) {
    switch (error) {
        case SnmpPrinterError::NoPaper:
        case SnmpPrinterError::NoToner:
        case SnmpPrinterError::DoorOpen:
        case SnmpPrinterError::Jammed:
        case SnmpPrinterError::Offline:
        case SnmpPrinterError::InputTrayMissing:
        case SnmpPrinterError::OutputTrayMissing:
        case SnmpPrinterError::MarkerSupplyMissing:
        case SnmpPrinterError::OutputFull:
        case SnmpPrinterError::InputTrayEmpty:
            return true;
        default:
            return false;
    }
}

// hrDeviceStatus as printers derive it from their faults: running (2), warning (3) for faults
// that still let it print, down (5) for ones that stop it.
int DeviceStatus(const std::set<SnmpPrinterError>& errors) {
    if (errors.empty()) return 2;
    for (const SnmpPrinterError error : errors) {
        if (Critical(error)) return 5;
    }
    return 3;
}

// Whether snmpd's log says it could not bind its address ("Error opening ... endpoint").
bool BindFailed(const std::string& log) {
    const size_t nAt = log.find("Error opening");
    return nAt != std::string::npos && log.find("endpoint", nAt) != std::string::npos;
}

// sysName: the model, the test's process and the address, so that a start can tell its own agent
// from another on the same address.
std::string SysName(const std::string& model, const std::string& address) {
    return model + "-" + std::to_string(getpid()) + "-" + address;
}

// A string value as snmpget -Ov prints it.
std::string StringValue(const std::string& text) { return "STRING: \"" + text + "\""; }

}  // namespace

std::string IppMarkerColor(const std::string& colorant) {
    if (colorant == "cyan") return "#00FFFF";
    if (colorant == "magenta") return "#FF00FF";
    if (colorant == "yellow") return "#FFFF00";
    if (colorant == "black") return "#000000";
    return "?";
}

const SnmpModel* FindSnmpModel(const std::string& name) {
    for (const SnmpModel& model : Models()) {
        if (model.name == name) return &model;
    }
    return nullptr;
}

std::string ErrorStateOctets(const std::set<SnmpPrinterError>& errors) {
    unsigned char octets[2] = {0, 0};
    for (const SnmpPrinterError error : errors) {
        const int nBit = static_cast<int>(error);
        octets[nBit / 8] = static_cast<unsigned char>(octets[nBit / 8] | (0x80 >> (nBit % 8)));
    }
    char szHex[8];
    std::snprintf(szHex, sizeof(szHex), "%02X %02X", octets[0], octets[1]);
    return szHex;
}

SnmpPrinter::SnmpPrinter() { mkdir((m_dir / "persist").c_str(), 0700); }

SnmpPrinter::~SnmpPrinter() { Stop(); }

bool SnmpPrinter::Installed() {
    return access(kSnmpd, X_OK) == 0 && access(kSnmpGet, X_OK) == 0 && access(kSnmpWalk, X_OK) == 0;
}

bool SnmpPrinter::Start(const std::string& model, const std::string& address) {
    Stop();
    m_error.clear();
    const SnmpModel* pModel = FindSnmpModel(model);
    if (pModel == nullptr) {
        m_error = "no SNMP values for model " + model;
        return false;
    }
    m_model = *pModel;
    m_status = SnmpPrinterStatus::Idle;
    m_errors.clear();
    m_nPageCount = 0;
    if (!address.empty()) return StartOn(address);
    // Another process may take the drawn address between the check and snmpd's bind: snmpd then
    // ends at once, and another address is drawn.
    for (int nAttempt = 0; nAttempt < kStartAttempts; ++nAttempt) {
        if (StartOn(FreeLoopbackAddress())) return true;
        if (!BindFailed(m_error)) return false;
    }
    m_error = "no free loopback address for snmpd after " + std::to_string(kStartAttempts) + " attempts" +
              (geteuid() != 0 ? " (binding port 161 needs root)" : "") + ": " + m_error;
    return false;
}

bool SnmpPrinter::StartOn(const std::string& address) {
    m_address = address;
    WriteConfig();
    WriteValues();
    unlink((m_dir / "snmpd.log").c_str());
    ProcessOptions options;
    // No MIB files read (the configuration names OIDs by number), no configuration but ours.
    options.env = {{"MIBS", ""}, {"SNMPCONFPATH", m_dir.path()}, {"SNMP_PERSISTENT_DIR", m_dir / "persist"}};
    m_agent = std::make_unique<RunningProcess>(
        kTimeout, std::vector<std::string>{"-k", "5", kLifetime, kSnmpd, "-f", "-Lf", m_dir / "snmpd.log", "-C", "-c",
                                           m_dir / "snmpd.conf", "-p", m_dir / "snmpd.pid", "-I",
                                           "system_mib,vacm_conf,pass_persist", "udp:" + address + ":161"},
        options);
    // Up once it bound its port (it logs its version after that) and answers with this
    // printer's own sysName (not another agent's on the same address) and, through our
    // program, in each subtree: the agent starts a subtree's program at its first request, and
    // a search that asks the device type once, waiting two seconds, must not meet that start.
    const std::string sysName = StringValue(SysName(m_model.name, address));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Running()) {
            const ProcessResult result = m_agent->Finish();
            m_agent.reset();
            m_error = "snmpd on " + address + " ended: " + Log() + result.err;
            return false;
        }
        if (Log().find("NET-SNMP version") != std::string::npos && Get("1.3.6.1.2.1.1.5.0") == sysName &&
            Get(snmp_oid::kPpmPrinterIEEE1284DeviceId) == StringValue(m_model.deviceId) &&
            Get(snmp_oid::kHrDeviceType) == "OID: .1.3.6.1.2.1.25.3.1.5" &&
            Get(snmp_oid::kPrtGeneralPrinterName) == StringValue(m_model.printerName)) {
            return true;
        }
        Sleep(20);
    }
    m_error = "snmpd on " + address + " did not answer within " + std::to_string(kStartSeconds) + " s: " + Log();
    Stop();
    return false;
}

void SnmpPrinter::Stop() {
    if (!m_agent) return;
    m_agent->Signal(SIGTERM);  // timeout hands it on to snmpd
    for (int i = 0; i < 250 && Running(); ++i) Sleep(20);
    if (Running()) m_agent->Signal(SIGKILL);
    m_agent->Finish();
    m_agent.reset();
}

bool SnmpPrinter::Running() const {
    if (!m_agent) return false;
    // A process that ended stays a zombie until Stop reaps it.
    const std::string stat = ReadFile("/proc/" + std::to_string(m_agent->pid()) + "/stat");
    const size_t nEnd = stat.rfind(')');
    return nEnd != std::string::npos && nEnd + 2 < stat.size() && stat[nEnd + 2] != 'Z';
}

int SnmpPrinter::pid() const { return m_agent ? m_agent->pid() : -1; }

std::string SnmpPrinter::Log() const { return ReadFile(m_dir / "snmpd.log"); }

bool SnmpPrinter::SetSupplyLevel(size_t nSupply, int nLevel) {
    if (nSupply >= m_model.supplies.size()) return false;
    m_model.supplies[nSupply].nLevel = nLevel;
    WriteValues();
    return true;
}

void SnmpPrinter::SetTrayLevel(int nSheets) {
    m_model.tray.nLevel = nSheets;
    WriteValues();
}

void SnmpPrinter::SetStatus(SnmpPrinterStatus status) {
    m_status = status;
    WriteValues();
}

void SnmpPrinter::SetErrors(const std::set<SnmpPrinterError>& errors) {
    m_errors = errors;
    WriteValues();
}

void SnmpPrinter::SetPageCount(int nPages) {
    m_nPageCount = nPages;
    WriteValues();
}

void SnmpPrinter::SetDeviceId(const std::string& deviceId) {
    m_model.deviceId = deviceId;
    WriteValues();
}

std::string SnmpPrinter::sysName() const { return SysName(m_model.name, m_address); }

std::string SnmpPrinter::Get(const std::string& oid, std::string* pError) const {
    ProcessOptions options;
    options.env = {{"MIBS", ""}};
    const ProcessResult result =
        RunProcess(kSnmpGet, {"-v1", "-c", "public", "-On", "-Ov", "-t", "1", "-r", "0", m_address, oid}, options);
    if (result.nExitStatus != 0 || result.out.empty()) {
        if (pError != nullptr) *pError = result.err.empty() ? "snmpget gave nothing" : result.err;
        return "";
    }
    std::string value = result.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

std::string SnmpPrinter::Walk(const std::string& oid) const {
    ProcessOptions options;
    options.env = {{"MIBS", ""}};
    return RunProcess(kSnmpWalk, {"-v2c", "-c", "public", "-On", "-t", "1", "-r", "0", m_address, oid}, options).out;
}

void SnmpPrinter::WriteConfig() const {
    std::string config = "# snmpd of the test printer " + m_model.name + ": nothing is read but this file (-C -c).\n";
    config += "[snmp] persistentDir " + (m_dir / "persist") + "\n";
    // On every address it answers whoever asks: in a network of the test's own, that is the test.
    config += std::string("rocommunity public ") + (m_address == kEveryAddress ? "default" : "127.0.0.0/8") + "\n";
    config += "dontLogTCPWrappersConnects yes\n";
    config += "sysDescr " + m_model.sysDescr + "\n";
    config += "sysObjectID " + m_model.sysObjectId + "\n";
    config += "sysName " + SysName(m_model.name, m_address) + "\n";
    config += "sysContact Test bench\nsysLocation Loopback " + m_address + "\nsysServices 72\n";
    for (const char* pszSubtree : kServedSubtrees) {
        config += std::string("pass_persist ") + pszSubtree + " " + SNMP_PRINTER_VALUES_BINARY + " " + ValuesFile() + " " +
                  pszSubtree + "\n";
    }
    WriteFile(m_dir / "snmpd.conf", config);
}

void SnmpPrinter::WriteValues() const {
    std::string values = "# " + m_model.name + "'s SNMP values: OID TYPE VALUE\n";
    const auto add = [&values](const std::string& oid, const std::string& type, const std::string& value) {
        // A line break would end the value early and start a line of its own.
        values += oid + " " + type + " " + (OneLine(value) ? value : "?") + "\n";
    };
    const auto addInteger = [&add](const std::string& oid, int nValue) { add(oid, "integer", std::to_string(nValue)); };
    using snmp_oid::Column;
    // Host Resources: the one device, a printer, its status and faults.
    const std::string hrDevice = "1.3.6.1.2.1.25.3.2.1";
    addInteger(hrDevice + ".1.1", 1);                                      // hrDeviceIndex
    add(snmp_oid::kHrDeviceType, "objectid", ".1.3.6.1.2.1.25.3.1.5");     // hrDevicePrinter
    add(snmp_oid::kHrDeviceDescr, "string", m_model.deviceDescr);
    add(hrDevice + ".4.1", "objectid", ".0.0");  // hrDeviceID: no product OID
    addInteger(snmp_oid::kHrDeviceStatus, DeviceStatus(m_errors));
    add(hrDevice + ".6.1", "counter", "0");  // hrDeviceErrors
    addInteger(snmp_oid::kHrPrinterStatus, static_cast<int>(m_status));
    add(snmp_oid::kHrPrinterDetectedErrorState, "octet", ErrorStateOctets(m_errors));
    // Printer MIB: general, localization (UTF-8, as PAPPL reads descriptions), the tray, the
    // marker, its supplies and colorants.
    add("1.3.6.1.2.1.43.5.1.1.1.1", "counter", "1");  // prtGeneralConfigChanges
    addInteger(snmp_oid::kPrtGeneralCurrentLocalization, 1);
    add(snmp_oid::kPrtGeneralPrinterName, "string", m_model.printerName);
    add("1.3.6.1.2.1.43.5.1.1.17.1", "string", m_model.serialNumber);  // prtGeneralSerialNumber
    add("1.3.6.1.2.1.43.7.1.1.2.1.1", "string", "en");  // prtLocalizationLanguage
    add("1.3.6.1.2.1.43.7.1.1.3.1.1", "string", "US");  // prtLocalizationCountry
    addInteger(snmp_oid::kPrtLocalizationCharacterSet, 106);  // csUTF8
    const std::string& input = snmp_oid::kPrtInputEntry;
    addInteger(Column(input, 2, 1), 3);        // prtInputType: sheetFeedAutoRemovableTray
    addInteger(Column(input, 3, 1), 4);        // prtInputDimUnit: micrometers
    addInteger(Column(input, 4, 1), 297000);   // prtInputMediaDimFeedDirDeclared
    addInteger(Column(input, 5, 1), 210000);   // prtInputMediaDimXFeedDirDeclared
    addInteger(Column(input, 8, 1), 8);        // prtInputCapacityUnit: sheets
    addInteger(Column(input, 9, 1), m_model.tray.nMaxCapacity);
    addInteger(Column(input, 10, 1), m_model.tray.nLevel);
    addInteger(Column(input, 11, 1), 0);       // prtInputStatus: available and idle
    add(Column(input, 12, 1), "string", m_model.tray.mediaName);
    add(Column(input, 13, 1), "string", m_model.tray.name);
    add(Column(input, 18, 1), "string", m_model.tray.name);  // prtInputDescription
    const std::string marker = "1.3.6.1.2.1.43.10.2.1";
    addInteger(Column(marker, 2, 1), 4);  // prtMarkerMarkTech: electrophotographicLaser
    addInteger(Column(marker, 3, 1), 7);  // prtMarkerCounterUnit: impressions
    add(snmp_oid::kPrtMarkerLifeCount, "counter", std::to_string(m_nPageCount));
    addInteger(Column(marker, 6, 1), static_cast<int>(m_model.supplies.size()));  // prtMarkerProcessColorants
    const std::string& supplies = snmp_oid::kPrtMarkerSuppliesEntry;
    const std::string colorants = "1.3.6.1.2.1.43.12.1.1";
    // Column by column, as a walk of the table returns them.
    for (int nColumn = 2; nColumn <= 9; ++nColumn) {
        for (size_t nSupply = 0; nSupply < m_model.supplies.size(); ++nSupply) {
            const SnmpSupply& supply = m_model.supplies[nSupply];
            const int nRow = static_cast<int>(nSupply) + 1;
            const std::string oid = Column(supplies, nColumn, nRow);
            switch (nColumn) {
                case 2: addInteger(oid, 1); break;     // prtMarkerSuppliesMarkerIndex
                case 3: addInteger(oid, nRow); break;  // prtMarkerSuppliesColorantIndex
                case 4: addInteger(oid, 3); break;     // prtMarkerSuppliesClass: supplyThatIsConsumed
                case 5: addInteger(oid, 3); break;     // prtMarkerSuppliesType: toner
                case 6: add(oid, "string", supply.description); break;
                case 7: addInteger(oid, 7); break;     // prtMarkerSuppliesSupplyUnit: impressions
                case 8: addInteger(oid, supply.nMaxCapacity); break;
                case 9: addInteger(oid, supply.nLevel); break;
            }
        }
    }
    for (int nColumn = 2; nColumn <= 5; ++nColumn) {
        for (size_t nSupply = 0; nSupply < m_model.supplies.size(); ++nSupply) {
            const int nRow = static_cast<int>(nSupply) + 1;
            const std::string oid = Column(colorants, nColumn, nRow);
            switch (nColumn) {
                case 2: addInteger(oid, 1); break;    // prtMarkerColorantMarkerIndex
                case 3: addInteger(oid, 3); break;    // prtMarkerColorantRole: process
                case 4: add(oid, "string", m_model.supplies[nSupply].colorant); break;
                case 5: addInteger(oid, 2); break;    // prtMarkerColorantTonality: two levels
            }
        }
    }
    // The PWG Printer Port Monitor MIB's device ID, which PAPPL asks for first.
    add(snmp_oid::kPpmPrinterIEEE1284DeviceId, "string", m_model.deviceId);
    // Renamed into place: the agent reads either the old file or the new one, never half.
    WriteFile(m_dir / "values.tmp", values);
    std::rename((m_dir / "values.tmp").c_str(), ValuesFile().c_str());
}

}  // namespace testing_support
