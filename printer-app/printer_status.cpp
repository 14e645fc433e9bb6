// A network printer's own state read over SNMP with Net-SNMP's client library.
#include "printer-app/printer_status.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The bits of hrPrinterDetectedErrorState this application reports, by their number.
enum ErrorStateBit {
    // The numbers count from the first octet's high bit, and ReasonsFromErrorState turns them into
    // an octet and a mask. Bit 7 is not reported, so the tray bit, 8, is the one that lies in the
    // second octet.
    kLowPaper = 0,
    kNoPaper = 1,
    kLowToner = 2,
    kNoToner = 3,
    kDoorOpen = 4,
    kJammed = 5,
    kOffline = 6,
    kInputTrayMissing = 8,
};

// The wait applies to each request, not to a whole reading: ReadPrinterStatus gives up when its
// first request goes unanswered, but a printer that falls silent later costs further waits.
constexpr long kSnmpTimeoutMicroseconds = 500000;  // with one retry: a silent printer costs a second
constexpr int kSnmpRetries = 1;

using Oid = std::vector<oid>;

// "1.3.6..." as sub-identifiers; the OIDs here are constants of this file.
Oid MakeOid(const char* pszText) {
    // Digits gather in nValue until a dot or the terminator pushes them, so "1.25" gives 1, then 2
    // * 10 + 5 = 25. The terminator shares the dot's branch because the last number has no dot
    // after it. Nothing checks for other characters.
    Oid result;
    unsigned long nValue = 0;
    for (const char* p = pszText;; ++p) {
        if (*p == '.' || *p == '\0') {
            result.push_back(static_cast<oid>(nValue));
            nValue = 0;
            if (*p == '\0') break;
        } else {
            nValue = nValue * 10 + static_cast<unsigned long>(*p - '0');
        }
    }
    return result;
}

// The base comes by value, so the shared constants below stay unchanged when a column or row is
// added to them.
Oid Append(Oid base, std::initializer_list<oid> tail) {
    base.insert(base.end(), tail);
    return base;
}

// Each of these is built at its first call and lives until the process ends, so the references
// stay valid; C++ makes that first initialisation thread-safe.
const Oid& HrPrinterStatus() { static const Oid o = MakeOid("1.3.6.1.2.1.25.3.5.1.1.1"); return o; }
const Oid& HrPrinterDetectedErrorState() { static const Oid o = MakeOid("1.3.6.1.2.1.25.3.5.1.2.1"); return o; }
const Oid& PrtMarkerSuppliesEntry() { static const Oid o = MakeOid("1.3.6.1.2.1.43.11.1.1"); return o; }
const Oid& PrtMarkerColorantValue() { static const Oid o = MakeOid("1.3.6.1.2.1.43.12.1.1.4"); return o; }

// prtMarkerSuppliesTable's columns.
constexpr oid kColorantIndex = 3, kSupplyClass = 4, kSupplyType = 5, kDescription = 6, kMaxCapacity = 8, kLevel = 9;
constexpr long kClassReceptacle = 4;  // receptacleThatIsFilled (a waste box)

// The single-session API's handle is an opaque void pointer. unique_ptr skips the deleter for
// null, so a failed open needs no special case.
struct SessionCloser {
    void operator()(void* pSession) const { snmp_sess_close(pSession); }
};
using Session = std::unique_ptr<void, SessionCloser>;

// The variables of an answer, with their names and values, belong to the PDU: pointers into it
// must not outlive the Pdu that holds it.
struct PduDeleter {
    void operator()(netsnmp_pdu* pPdu) const { snmp_free_pdu(pPdu); }
};
using Pdu = std::unique_ptr<netsnmp_pdu, PduDeleter>;

// Net-SNMP's library set-up, once per process, without the user's or the system's snmp.conf
// (their settings are no business of the printers') and without MIB files (every OID is numeric).
void InitSnmpOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // These defaults must be set before init_snmp, which is what would read the configuration.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "");
        init_snmp("kelvane-printer-app");
    });
}

Session OpenSession(const std::string& host) {
    InitSnmpOnce();
    // An IPv6 address needs its brackets and transport, a name or IPv4 address neither.
    const std::string peer = host.find(':') != std::string::npos ? "udp6:[" + host + "]:161" : "udp:" + host + ":161";
    // A local string, because the session field wants a non-const pointer; it and peer must live
    // until snmp_sess_open returns.
    std::string community = "public";
    netsnmp_session settings;
    // Fills the otherwise uninitialised structure with defaults, so it has to come before the
    // fields set below.
    snmp_sess_init(&settings);
    settings.peername = const_cast<char*>(peer.c_str());
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    settings.timeout = kSnmpTimeoutMicroseconds;
    settings.retries = kSnmpRetries;
    return Session(snmp_sess_open(&settings));  // copies peer name and community
}

// One request of oids; the answer, or null when none came or the agent refused it.
Pdu Request(void* pSession, int nType, const std::vector<Oid>& oids) {
    netsnmp_pdu* pRequest = snmp_pdu_create(nType);
    if (pRequest == nullptr) return nullptr;
    for (const Oid& name : oids) snmp_add_null_var(pRequest, name.data(), name.size());
    netsnmp_pdu* pResponse = nullptr;
    // The answer goes into its owner right after this call, so the early return below frees it
    // too.
    const int nStatus = snmp_sess_synch_response(pSession, pRequest, &pResponse);  // frees the request
    Pdu response(pResponse);
    // In SNMPv2c an object the agent lacks is no error here: its variable comes back with an
    // exception type instead of a value. That is why IntegerOf and TextOf check the type of each
    // variable.
    if (nStatus != STAT_SUCCESS || response == nullptr || response->errstat != SNMP_ERR_NOERROR) return nullptr;
    return response;
}

// On false *pValue is left as it was; ReadSupplies relies on this to keep its defaults for columns
// the printer does not give.
bool IntegerOf(const netsnmp_variable_list* pVar, long* pValue) {
    if (pVar == nullptr || pVar->type != ASN_INTEGER || pVar->val.integer == nullptr) return false;
    *pValue = *pVar->val.integer;
    return true;
}

// An OCTET STRING as printable ASCII, at most nMax characters: the printer's text is not trusted.
std::string TextOf(const netsnmp_variable_list* pVar, size_t nMax) {
    std::string text;
    if (pVar == nullptr || pVar->type != ASN_OCTET_STR || pVar->val.string == nullptr) return text;
    for (size_t i = 0; i < pVar->val_len && text.size() < nMax; ++i) {
        const unsigned char c = pVar->val.string[i];
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return text;
}

bool StartsWith(const netsnmp_variable_list* pVar, const Oid& prefix) {
    // The name must be longer than the prefix, so the bare column does not match; the length test
    // also keeps std::equal from comparing past the name's end.
    return pVar != nullptr && pVar->name_length > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), pVar->name);
}

// A type that could not be read arrives as 0 and ends as unknown, like the numbers not listed.
pappl_supply_type_t SupplyType(long nType) {
    switch (nType) {  // prtMarkerSuppliesType
        case 3: return PAPPL_SUPPLY_TYPE_TONER;
        case 4: return PAPPL_SUPPLY_TYPE_WASTE_TONER;
        case 5: return PAPPL_SUPPLY_TYPE_INK;
        case 6: return PAPPL_SUPPLY_TYPE_INK_CARTRIDGE;
        case 7: return PAPPL_SUPPLY_TYPE_INK_RIBBON;
        case 8: return PAPPL_SUPPLY_TYPE_WASTE_INK;
        case 9: return PAPPL_SUPPLY_TYPE_OPC;
        case 10: return PAPPL_SUPPLY_TYPE_DEVELOPER;
        case 15: return PAPPL_SUPPLY_TYPE_FUSER;
        case 21: return PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE;
        case 1: return PAPPL_SUPPLY_TYPE_OTHER;
        default: return PAPPL_SUPPLY_TYPE_UNKNOWN;
    }
}

// The supplies' rows: the description column walked row by row, each row's other columns asked
// for together, and its colorant's name.
std::vector<PrinterSupplyStatus> ReadSupplies(void* pSession) {
    std::vector<PrinterSupplyStatus> supplies;
    const Oid descriptions = Append(PrtMarkerSuppliesEntry(), {kDescription});
    Oid cursor = descriptions;
    // The walk ends at PAPPL's limit, at the first name outside the column, or when a request
    // fails; the rows read until then are still returned.
    while (supplies.size() < PAPPL_MAX_SUPPLY) {
        // GETNEXT answers with the first object after the given name, so starting from the bare
        // column yields its first row, and each row's name leads to the next.
        const Pdu next = Request(pSession, SNMP_MSG_GETNEXT, {cursor});
        const netsnmp_variable_list* pVar = next ? next->variables : nullptr;
        // A row is device index . supply index, two sub-identifiers after the column.
        if (!StartsWith(pVar, descriptions) || pVar->name_length != descriptions.size() + 2) break;
        const Oid previous = cursor;
        cursor.assign(pVar->name, pVar->name + pVar->name_length);
        // Vectors compare number by number, which is the order of OIDs: row 1.2 comes before 1.10.
        // This also stops at the end of the agent's data, where SNMPv2c returns the requested name
        // unchanged.
        if (cursor <= previous) break;  // an agent walking backwards or in place would never end
        const oid nDevice = cursor[descriptions.size()];
        const oid nRow = cursor[descriptions.size() + 1];
        PrinterSupplyStatus supply;
        // One less than PAPPL's field, leaving room for the terminator when the name is copied
        // there.
        supply.name = TextOf(pVar, sizeof(pappl_supply_t{}.description) - 1);
        const auto column = [&](oid nColumn) { return Append(PrtMarkerSuppliesEntry(), {nColumn, nDevice, nRow}); };
        // What stays if a column is missing: no colorant to ask for, a class that counts as
        // consumed, an unknown type, and -2 for both counts, which SupplyLevelPercent turns into
        // -1.
        long nColorant = 0, nClass = 0, nType = 0, nMax = -2, nLevel = -2;
        if (const Pdu row = Request(pSession, SNMP_MSG_GET,
                                    {column(kColorantIndex), column(kSupplyClass), column(kSupplyType), column(kMaxCapacity), column(kLevel)})) {
            const netsnmp_variable_list* pColumn = row->variables;
            // Answers come in the order of the request, so this list must match the columns asked
            // for above. A value that is not an integer is skipped without shifting the ones after
            // it.
            for (long* pValue : {&nColorant, &nClass, &nType, &nMax, &nLevel}) {
                if (pColumn == nullptr) break;
                IntegerOf(pColumn, pValue);
                pColumn = pColumn->next_variable;
            }
        }
        supply.type = SupplyType(nType);
        supply.bConsumed = nClass != kClassReceptacle;
        supply.nLevelPercent = SupplyLevelPercent(nLevel, nMax);
        // The colorant's row shares the supply's device index. If this request fails, the supply
        // keeps its default of no colour.
        if (nColorant > 0) {
            if (const Pdu colorant = Request(pSession, SNMP_MSG_GET, {Append(PrtMarkerColorantValue(), {nDevice, static_cast<oid>(nColorant)})}))
                supply.color = SupplyColor(TextOf(colorant->variables, 64));
        }
        supplies.push_back(std::move(supply));
    }
    return supplies;
}

}  // namespace

pappl_preason_t ReasonsFromErrorState(const unsigned char* pOctets, size_t nLength) {
    const auto isSet = [&](int nBit) {
        const size_t nOctet = static_cast<size_t>(nBit) / 8;
        // Octets 0x40 0x80 set bit 1 (0x80 >> 1 in octet 0) and bit 8 (0x80 in octet 1): no paper
        // and tray missing. Bits past the end of a shorter string count as clear.
        return nOctet < nLength && (pOctets[nOctet] & (0x80u >> (nBit % 8))) != 0;
    };
    const struct {
        int nBit;
        pappl_preason_t reason;
    } kMap[] = {{kLowPaper, PAPPL_PREASON_MEDIA_LOW},   {kNoPaper, PAPPL_PREASON_MEDIA_EMPTY},
                {kLowToner, PAPPL_PREASON_TONER_LOW},   {kNoToner, PAPPL_PREASON_TONER_EMPTY},
                {kDoorOpen, PAPPL_PREASON_COVER_OPEN},  {kJammed, PAPPL_PREASON_MEDIA_JAM},
                {kOffline, PAPPL_PREASON_OFFLINE},      {kInputTrayMissing, PAPPL_PREASON_INPUT_TRAY_MISSING}};
    // An open door is "cover-open": PAPPL (1.3.1 to 1.4.11) writes printer-state-reasons only
    // for the bits up to toner-low, and a printer with door-open alone would answer without the
    // attribute at all.
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    for (const auto& entry : kMap) {
        if (isSet(entry.nBit)) reasons |= entry.reason;
    }
    return reasons;
}

pappl_preason_t ReasonsFromSupplies(const std::vector<PrinterSupplyStatus>& supplies) {
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    for (const PrinterSupplyStatus& supply : supplies) {
        // Receptacles and unknown levels (-1) give no reason; without the second test, -1 would
        // pass as low.
        if (!supply.bConsumed || supply.nLevelPercent < 0) continue;
        const bool bToner = supply.type == PAPPL_SUPPLY_TYPE_TONER || supply.type == PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE;
        // Toner at 10 percent is low and at 11 gives nothing; ink at 0 is an empty marker supply.
        // SupplyLevelPercent returns 0 only for a level of exactly 0.
        if (supply.nLevelPercent == 0)
            reasons |= bToner ? PAPPL_PREASON_TONER_EMPTY : PAPPL_PREASON_MARKER_SUPPLY_EMPTY;
        else if (supply.nLevelPercent <= kSupplyLowPercent)
            reasons |= bToner ? PAPPL_PREASON_TONER_LOW : PAPPL_PREASON_MARKER_SUPPLY_LOW;
    }
    return reasons;
}

int SupplyLevelPercent(long nLevel, long nMaxCapacity) {
    // Also keeps a capacity of zero out of the division below.
    if (nLevel < 0 || nMaxCapacity <= 0) return -1;  // -2 unknown, -3 "some left"
    // Multiplied before dividing, or whole-number division would lose the fraction: 30 of 8000
    // gives 3000 / 8000 = 0, raised to 1 below, and 1200 of 1000 gives 120, cut to 100.
    const long long nPercent = std::min<long long>(100, static_cast<long long>(nLevel) * 100 / nMaxCapacity);
    // Impressions left, however few, are not an empty toner: under one percent counts as one.
    return static_cast<int>(nLevel > 0 && nPercent == 0 ? 1 : nPercent);
}

pappl_supply_color_t SupplyColor(const std::string& colorant) {
    std::string name;
    // Lowers ASCII letters only, whatever the locale. The whole name must then match: "Light Cyan"
    // is found, "photo black" has no colour.
    for (const char c : colorant) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const struct {
        const char* pszName;
        pappl_supply_color_t color;
    } kColors[] = {{"black", PAPPL_SUPPLY_COLOR_BLACK},       {"cyan", PAPPL_SUPPLY_COLOR_CYAN},
                   {"magenta", PAPPL_SUPPLY_COLOR_MAGENTA},   {"yellow", PAPPL_SUPPLY_COLOR_YELLOW},
                   {"gray", PAPPL_SUPPLY_COLOR_GRAY},         {"grey", PAPPL_SUPPLY_COLOR_GRAY},
                   {"green", PAPPL_SUPPLY_COLOR_GREEN},       {"orange", PAPPL_SUPPLY_COLOR_ORANGE},
                   {"violet", PAPPL_SUPPLY_COLOR_VIOLET},     {"light cyan", PAPPL_SUPPLY_COLOR_LIGHT_CYAN},
                   {"light magenta", PAPPL_SUPPLY_COLOR_LIGHT_MAGENTA}};
    for (const auto& known : kColors) {
        if (name == known.pszName) return known.color;
    }
    return PAPPL_SUPPLY_COLOR_NO_COLOR;
}

std::string SocketPrinterHost(const std::string& deviceUri) {
    char szScheme[32], szUser[256], szHost[256], szResource[1024];
    int nPort = 0;
    // Statuses below OK are errors; those above it, such as a missing resource path, still leave a
    // usable host. The URI's port is dropped, since SNMP has its own.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, deviceUri.c_str(), szScheme, sizeof(szScheme), szUser, sizeof(szUser), szHost,
                        sizeof(szHost), &nPort, szResource, sizeof(szResource)) < HTTP_URI_STATUS_OK ||
        std::strcmp(szScheme, "socket") != 0)
        return "";
    return szHost;
}

bool ReadPrinterStatus(const std::string& host, PrinterStatus* pStatus) {
    *pStatus = PrinterStatus{};
    if (host.empty()) return false;
    const Session session = OpenSession(host);
    if (!session) return false;
    // This first request also decides whether the host answers at all, before any time goes into
    // the supplies.
    const Pdu device = Request(session.get(), SNMP_MSG_GET, {HrPrinterStatus(), HrPrinterDetectedErrorState()});
    if (!device) return false;
    const netsnmp_variable_list* pStatusVar = device->variables;
    long nPrinterStatus = 0;
    if (!IntegerOf(pStatusVar, &nPrinterStatus)) return false;  // an agent, but no printer behind it
    pStatus->nPrinterStatus = static_cast<int>(nPrinterStatus);
    const netsnmp_variable_list* pErrors = pStatusVar->next_variable;
    // An absent error state is no failure: the reasons then come from the supplies alone.
    if (pErrors != nullptr && pErrors->type == ASN_OCTET_STR && pErrors->val.string != nullptr)
        pStatus->reasons = ReasonsFromErrorState(pErrors->val.string, pErrors->val_len);
    // A printer without readable supplies leaves this list empty and the reading still succeeds;
    // PrinterStatusWatch::Apply then keeps the supplies it set before.
    pStatus->supplies = ReadSupplies(session.get());
    // Added to the error state's reasons, so either source can report a fault the other leaves
    // out.
    pStatus->reasons |= ReasonsFromSupplies(pStatus->supplies);
    return true;
}
