// A test printer that answers SNMP like a network laser printer: Net-SNMP's snmpd of the test's
// own on a loopback address of its own (port 161, as PAPPL always asks there), serving a model's
// Printer MIB, Host Resources MIB and IEEE 1284 device ID, with toner levels, tray, status and
// faults the test changes while it runs.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_helpers.h"

namespace testing_support {

// One toner: a row of prtMarkerSuppliesTable with its colorant (prtMarkerColorantTable).
struct SnmpSupply {
    std::string colorant;     // prtMarkerColorantValue: "cyan", "magenta", "yellow", "black"
    std::string description;  // prtMarkerSuppliesDescription
    int nMaxCapacity = 0;     // prtMarkerSuppliesMaxCapacity, in impressions
    int nLevel = 0;           // prtMarkerSuppliesLevel: impressions left, or -2 unknown, -3 some left
};

// The paper tray: a row of prtInputTable.
struct SnmpTray {
    std::string name;       // prtInputName
    std::string mediaName;  // prtInputMediaName
    int nMaxCapacity = 0;   // prtInputMaxCapacity, sheets
    int nLevel = 0;         // prtInputCurrentLevel, sheets (-2 unknown, -3 some)
};

// What one model answers before a test changes anything.
struct SnmpModel {
    std::string name;          // the model's folder name: "kc350"
    std::string sysDescr;      // sysDescr.0
    std::string sysObjectId;   // sysObjectID.0
    std::string deviceDescr;   // hrDeviceDescr.1
    std::string printerName;   // prtGeneralPrinterName.1
    std::string serialNumber;  // prtGeneralSerialNumber.1
    std::string deviceId;      // ppmPrinterIEEE1284DeviceId.1, as the application's auto-add matches it
    std::vector<SnmpSupply> supplies;
    SnmpTray tray;
};

// The models' table (kc350: four toners, km200: black only); null for a name not in it.
const SnmpModel* FindSnmpModel(const std::string& name);

// The marker-colors value IPP gives a supply of this colorant ("#00FFFF" for "cyan"), "?" for
// one the models do not have.
std::string IppMarkerColor(const std::string& colorant);

// hrPrinterStatus.
enum class SnmpPrinterStatus { Other = 1, Unknown = 2, Idle = 3, Printing = 4, Warmup = 5 };

// The bits of hrPrinterDetectedErrorState, numbered as the Host Resources MIB numbers them: bit 0
// is the first octet's high bit.
enum class SnmpPrinterError {
    LowPaper = 0,
    NoPaper = 1,
    LowToner = 2,
    NoToner = 3,
    DoorOpen = 4,
    Jammed = 5,
    Offline = 6,
    ServiceRequested = 7,
    InputTrayMissing = 8,
    OutputTrayMissing = 9,
    MarkerSupplyMissing = 10,
    OutputNearFull = 11,
    OutputFull = 12,
    InputTrayEmpty = 13,
    OverduePreventMaint = 14,
};

// hrPrinterDetectedErrorState's two octets for a set of errors, as snmpd's "octet" type and
// snmpget's Hex-STRING write them ("40 00" for NoPaper).
std::string ErrorStateOctets(const std::set<SnmpPrinterError>& errors);

// The OIDs the printer answers, for the tests' GETs (index 1 is the first supply or the tray).
namespace snmp_oid {
inline const std::string kSysDescr = "1.3.6.1.2.1.1.1.0";
inline const std::string kSysObjectId = "1.3.6.1.2.1.1.2.0";
inline const std::string kHrDeviceType = "1.3.6.1.2.1.25.3.2.1.2.1";
inline const std::string kHrDeviceDescr = "1.3.6.1.2.1.25.3.2.1.3.1";
inline const std::string kHrDeviceStatus = "1.3.6.1.2.1.25.3.2.1.5.1";
inline const std::string kHrPrinterStatus = "1.3.6.1.2.1.25.3.5.1.1.1";
inline const std::string kHrPrinterDetectedErrorState = "1.3.6.1.2.1.25.3.5.1.2.1";
inline const std::string kPrtGeneralCurrentLocalization = "1.3.6.1.2.1.43.5.1.1.2.1";
inline const std::string kPrtGeneralPrinterName = "1.3.6.1.2.1.43.5.1.1.16.1";
inline const std::string kPrtLocalizationCharacterSet = "1.3.6.1.2.1.43.7.1.1.4.1.1";
inline const std::string kPrtInputEntry = "1.3.6.1.2.1.43.8.2.1";
inline const std::string kPrtMarkerLifeCount = "1.3.6.1.2.1.43.10.2.1.4.1.1";
inline const std::string kPrtMarkerSuppliesEntry = "1.3.6.1.2.1.43.11.1.1";
inline const std::string kPrtMarkerSuppliesLevel = "1.3.6.1.2.1.43.11.1.1.9.1";
inline const std::string kPrtMarkerColorantValue = "1.3.6.1.2.1.43.12.1.1.4.1";
inline const std::string kPpmPrinterIEEE1284DeviceId = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1";
// A column of a table row of device 1: Column(kPrtMarkerSuppliesEntry, 9, 2) is the second
// supply's level.
inline std::string Column(const std::string& entry, int nColumn, int nRow) {
    return entry + "." + std::to_string(nColumn) + ".1." + std::to_string(nRow);
}
}  // namespace snmp_oid

class SnmpPrinter {
public:
    SnmpPrinter();
    ~SnmpPrinter();  // stops the agent
    SnmpPrinter(const SnmpPrinter&) = delete;
    SnmpPrinter& operator=(const SnmpPrinter&) = delete;

    // Whether Net-SNMP's agent (package snmpd) and client tools (package snmp) are installed.
    static bool Installed();

    // Starts the agent for model on address (a 127.0.0.0/8 address; empty: a free one of its own,
    // drawn again when another process holds it) at port 161, read-only community "public".
    // kEveryAddress: every address of the machine, broadcasts too, answering any source; for a
    // network namespace of the test's own only.
    // Returns once it answers the device ID over SNMP; false, with the reason in error(), when
    // the model is unknown or the agent does not come up.
    bool Start(const std::string& model, const std::string& address = "");
    static constexpr const char* kEveryAddress = "0.0.0.0";
    // Ends the agent (SIGTERM, then SIGKILL after five seconds) and waits for it.
    void Stop();
    bool Running() const;
    int pid() const;

    const std::string& address() const { return m_address; }
    const std::string& error() const { return m_error; }
    const SnmpModel& model() const { return m_model; }
    std::string sysName() const;                              // sysName.0: model, process, address
    std::string Log() const;                                  // snmpd's log file
    std::string ValuesFile() const { return m_dir / "values"; }  // what the agent serves

    // Changes, seen by the next request: each rewrites the values file whole (renamed into
    // place, so the agent never reads half of it). False for a supply index out of range.
    bool SetSupplyLevel(size_t nSupply, int nLevel);  // nSupply from 0, in the model's order
    void SetTrayLevel(int nSheets);
    void SetStatus(SnmpPrinterStatus status);
    void SetErrors(const std::set<SnmpPrinterError>& errors);
    void SetPageCount(int nPages);  // prtMarkerLifeCount
    void SetDeviceId(const std::string& deviceId);  // another make's or model's printer

    // Runs Net-SNMP's snmpget (SNMPv1) for one OID against this printer; the value with its type
    // as snmpget prints it with -Ov ("INTEGER: 3", "STRING: \"cyan\"", "Hex-STRING: 40 00",
    // "OID: .1.3.6.1...", "Counter32: 12"), or "" with the reason in *pError.
    std::string Get(const std::string& oid, std::string* pError = nullptr) const;
    // snmpwalk (SNMPv2c) under oid: "OID = TYPE: VALUE" lines with numeric OIDs.
    std::string Walk(const std::string& oid) const;

private:
    bool StartOn(const std::string& address);
    void WriteValues() const;
    void WriteConfig() const;

    TempDir m_dir;
    std::string m_address;
    std::string m_error;
    SnmpModel m_model;
    SnmpPrinterStatus m_status = SnmpPrinterStatus::Idle;
    std::set<SnmpPrinterError> m_errors;
    int m_nPageCount = 0;
    std::unique_ptr<RunningProcess> m_agent;
};

}  // namespace testing_support
