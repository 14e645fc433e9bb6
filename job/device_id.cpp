// A printer's IEEE 1284 device ID: its text, its fields, and the match against a model's.
#include "job/device_id.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace {

constexpr size_t kMaxFieldLength = 63;

std::string Trimmed(const std::string& text) {
    const size_t nStart = text.find_first_not_of(" \t");
    // Text of nothing but spaces and tabs ends here, since substr would throw on npos.
    if (nStart == std::string::npos) return "";
    return text.substr(nStart, text.find_last_not_of(" \t") - nStart + 1);
}

// strcasecmp stops at a NUL byte, so the sizes are compared too.
bool SameText(const std::string& a, const std::string& b) { return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// The fields go in unescaped: one with a ";" would be cut there by ParseDeviceId, and
// IsDeviceIdField rejects such text.
std::string DeviceIdText(const DeviceId& id) {
    return "MFG:" + id.manufacturer + ";MDL:" + id.model + ";CMD:" + id.commandSet + ";";
}

bool IsDeviceIdField(const std::string& text) {
    // The empty test comes first because front() and back() need a character.
    if (text.empty() || text.size() > kMaxFieldLength || text.front() == ' ' || text.back() == ' ') return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || std::strchr(":;\"\\", c) != nullptr) return false;
    }
    return true;
}

DeviceId ParseDeviceId(const std::string& text) {
    DeviceId id;
    size_t nStart = 0;
    while (nStart < text.size()) {
        const size_t nSemicolon = text.find(';', nStart);
        const size_t nEnd = nSemicolon == std::string::npos ? text.size() : nSemicolon;
        const std::string pair = text.substr(nStart, nEnd - nStart);
        // Moved on before the continue below, or a piece without a colon would repeat forever. In
        // "MFG:Kelvane;MDL:KC350" it becomes 12, then 22, past the size of 21, which ends the
        // loop.
        nStart = nEnd + 1;
        const size_t nColon = pair.find(':');
        if (nColon == std::string::npos) continue;
        const std::string key = Trimmed(pair.substr(0, nColon));
        // Only the first colon splits, so "MDL:A:B" gives "A:B".
        const std::string value = Trimmed(pair.substr(nColon + 1));
        // The first of a field counts: a later one cannot change what the printer said it is.
        std::string* pField = nullptr;
        if (SameText(key, "MFG") || SameText(key, "MFR") || SameText(key, "MANUFACTURER")) pField = &id.manufacturer;
        else if (SameText(key, "MDL") || SameText(key, "MODEL")) pField = &id.model;
        else if (SameText(key, "CMD") || SameText(key, "COMMAND SET")) pField = &id.commandSet;
        // An empty value leaves the field open: "MFG:;MFG:Kelvane;" gives "Kelvane".
        if (pField != nullptr && pField->empty()) *pField = value;
    }
    return id;
}

bool NamesModel(const DeviceId& found, const DeviceId& ours) {
    // Without the empty tests, fields missing on both sides would compare equal and match.
    return !ours.manufacturer.empty() && !ours.model.empty() && SameText(found.manufacturer, ours.manufacturer) &&
           SameText(found.model, ours.model);
}
