// The test printer's values for snmpd: a pass_persist program answering get and getnext under one
// subtree from a values file the test rewrites while the agent runs.
//
//   snmp_printer_values VALUES-FILE SUBTREE
//
// snmpd starts one per pass_persist line and talks to it on standard input and output: "PING" is
// answered "PONG"; "get" and "getnext", each followed by an OID line, with three lines (OID, type,
// value) or "NONE"; "set", followed by an OID line and a value line, with "not-writable" (the
// printer is read-only, like one whose write community nobody knows). The values file is read
// again for every request, so the next request after the test renamed a new one into place sees
// it. Its lines are "OID TYPE VALUE" (TYPE as snmpd's pass directive takes it: integer, gauge,
// counter, timeticks, objectid, string, octet); lines that are not are left out and reported in
// VALUES-FILE.errors (not on standard error: snmpd reads that as part of the answer).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Oid = std::vector<uint32_t>;

struct Value {
    Oid oid;
    std::string text;  // the OID as it was written, with a leading dot (as snmpd wants it back)
    std::string type;
    std::string value;
};

constexpr size_t kLongestOid = 128;    // sub-identifiers: SNMP's own limit
constexpr size_t kLongestLine = 4096;  // a request or a values file line longer than this is refused

// "1.3.6.1" or ".1.3.6.1" as numbers; nothing for anything else (empty parts, signs, overflow).
std::optional<Oid> ParseOid(std::string_view text) {
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    Oid oid;
    uint64_t nPart = 0;
    bool bDigits = false;
    for (const char c : text) {
        if (c == '.') {
            if (!bDigits || oid.size() >= kLongestOid) return std::nullopt;
            oid.push_back(static_cast<uint32_t>(nPart));
            nPart = 0;
            bDigits = false;
        } else if (c >= '0' && c <= '9') {
            nPart = nPart * 10 + static_cast<uint64_t>(c - '0');
            if (nPart > UINT32_MAX) return std::nullopt;
            bDigits = true;
        } else {
            return std::nullopt;
        }
    }
    if (!bDigits || oid.size() >= kLongestOid) return std::nullopt;
    oid.push_back(static_cast<uint32_t>(nPart));
    return oid;
}

bool KnownType(const std::string& type) {
    static const char* const kTypes[] = {"integer", "gauge", "counter", "timeticks", "objectid", "string", "octet"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&type](const char* pszType) { return type == pszType; });
}

bool InSubtree(const Oid& oid, const Oid& subtree) {
    return oid.size() >= subtree.size() && std::equal(subtree.begin(), subtree.end(), oid.begin());
}

// The values under subtree, in OID order; a missing file gives none (the agent answers nothing).
std::vector<Value> LoadValues(const std::string& path, const Oid& subtree) {
    std::vector<Value> values;
    std::ifstream file(path);
    std::ofstream errors;
    std::string line;
    for (int nLine = 1; std::getline(file, line); ++nLine) {
        if (line.empty() || line.front() == '#') continue;
        const size_t nTypeAt = line.find(' ');
        const size_t nValueAt = nTypeAt == std::string::npos ? std::string::npos : line.find(' ', nTypeAt + 1);
        std::optional<Oid> oid = nTypeAt == std::string::npos ? std::nullopt : ParseOid(std::string_view(line).substr(0, nTypeAt));
        const std::string type = nValueAt == std::string::npos ? "" : line.substr(nTypeAt + 1, nValueAt - nTypeAt - 1);
        if (line.size() > kLongestLine || !oid || !KnownType(type)) {
            if (!errors.is_open()) errors.open(path + ".errors", std::ios::app);
            errors << path << ":" << nLine << " is not \"OID TYPE VALUE\"\n";
            continue;
        }
        if (!InSubtree(*oid, subtree)) continue;
        const std::string text = line.front() == '.' ? line.substr(0, nTypeAt) : "." + line.substr(0, nTypeAt);
        values.push_back(Value{std::move(*oid), text, type, line.substr(nValueAt + 1)});
    }
    std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.oid < b.oid; });
    return values;
}

// The value a get (exactly oid) or a getnext (the first after oid) answers with, or null.
const Value* Answer(const std::vector<Value>& values, const Oid& oid, bool bNext) {
    for (const Value& value : values) {
        if (bNext ? value.oid > oid : value.oid == oid) return &value;
    }
    return nullptr;
}

bool ReadLine(std::string* pLine) {
    if (!std::getline(std::cin, *pLine)) return false;
    if (!pLine->empty() && pLine->back() == '\r') pLine->pop_back();
    return true;
}

void Reply(const std::string& text) {
    std::cout << text << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: snmp_printer_values VALUES-FILE SUBTREE\n");
        return 2;
    }
    const std::string valuesFile = argv[1];
    const std::optional<Oid> subtree = ParseOid(argv[2]);
    if (!subtree) {
        std::fprintf(stderr, "snmp_printer_values: %s is not an OID\n", argv[2]);
        return 2;
    }
    std::string command;
    while (ReadLine(&command)) {
        if (command == "PING") {
            Reply("PONG");
        } else if (command == "get" || command == "getnext") {
            std::string oidLine;
            if (!ReadLine(&oidLine)) break;
            const std::optional<Oid> oid = oidLine.size() <= kLongestLine ? ParseOid(oidLine) : std::nullopt;
            const std::vector<Value> values = oid ? LoadValues(valuesFile, *subtree) : std::vector<Value>{};
            const Value* pValue = oid ? Answer(values, *oid, command == "getnext") : nullptr;
            if (pValue == nullptr) {
                Reply("NONE");
            } else {
                Reply(pValue->text + "\n" + pValue->type + "\n" + pValue->value);
            }
        } else if (command == "set") {
            std::string ignored;
            if (!ReadLine(&ignored) || !ReadLine(&ignored)) break;
            Reply("not-writable");
        } else if (!command.empty()) {
            Reply("NONE");
        }
    }
    return 0;
}
