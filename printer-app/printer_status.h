// A network printer's own state read over SNMP (Printer MIB, Host Resources MIB): its supplies'
// levels and its faults, as PAPPL's printer-supplies and printer-state-reasons take them.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <string>
#include <vector>

// One row of the printer's prtMarkerSuppliesTable.
struct PrinterSupplyStatus {
    std::string name;                                  // prtMarkerSuppliesDescription, printable ASCII
    pappl_supply_color_t color = PAPPL_SUPPLY_COLOR_NO_COLOR;  // from its prtMarkerColorantValue
    pappl_supply_type_t type = PAPPL_SUPPLY_TYPE_UNKNOWN;
    bool bConsumed = true;                             // a supply used up, not a receptacle filled
    int nLevelPercent = -1;                            // 0..100, or -1 when the printer does not say
};

// What one reading found.
struct PrinterStatus {
    int nPrinterStatus = 0;  // hrPrinterStatus: 1 other, 2 unknown, 3 idle, 4 printing, 5 warmup
    std::vector<PrinterSupplyStatus> supplies;
    pappl_preason_t reasons = PAPPL_PREASON_NONE;  // from the error state and the supplies' levels
};

// The printer-state-reasons the readings set and clear; every other bit belongs to PAPPL and the
// rest of the application, and the readings leave it alone.
constexpr pappl_preason_t kPrinterStatusReasons =
    PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_LOW | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_COVER_OPEN |
    PAPPL_PREASON_TONER_EMPTY | PAPPL_PREASON_TONER_LOW | PAPPL_PREASON_OFFLINE | PAPPL_PREASON_INPUT_TRAY_MISSING |
    PAPPL_PREASON_MARKER_SUPPLY_EMPTY | PAPPL_PREASON_MARKER_SUPPLY_LOW;

// A supply at or below this share of its capacity is low; at 0 it is empty.
constexpr int kSupplyLowPercent = 10;

// The reasons hrPrinterDetectedErrorState's octets name (bit 0 is the first octet's high bit).
pappl_preason_t ReasonsFromErrorState(const unsigned char* pOctets, size_t nLength);
// toner-low/-empty (marker-supply-low/-empty for supplies other than toner) from the levels.
pappl_preason_t ReasonsFromSupplies(const std::vector<PrinterSupplyStatus>& supplies);
// prtMarkerSuppliesLevel of prtMarkerSuppliesMaxCapacity in whole percent (1 for a level above 0
// but under one percent); -1 when either is not a count.
int SupplyLevelPercent(long nLevel, long nMaxCapacity);
// prtMarkerColorantValue ("cyan", "black", ...) as PAPPL's colour.
pappl_supply_color_t SupplyColor(const std::string& colorant);
// The host of a socket:// device URI; empty for any other URI.
std::string SocketPrinterHost(const std::string& deviceUri);

// Asks the printer at host (SNMPv2c, community "public", port 161, half a second and one retry
// per request). False when it does not answer or has no printer in its Host Resources MIB.
bool ReadPrinterStatus(const std::string& host, PrinterStatus* pStatus);
