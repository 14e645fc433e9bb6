// The job request's rules and printfilter's environment.
#include "job/job_request.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "job/pjl_name.h"

namespace {

// An empty string is refused explicitly, because all_of is true for an empty range.
bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Lowercase(std::string text) {
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool IsValidPin(const std::string& pin) { return pin.size() == kPinDigits && IsDigits(pin); }

// On false, pValue is left as it was. The length test runs before atoi, so a long number cannot
// overflow it: "168" passes, "169" fails on value and "0168" on length.
bool SpecialRedValue(const std::string& choice, std::string* pValue) {
    const std::string word = Lowercase(choice);
    if (word.empty() || word == "off") {
        pValue->clear();
    } else if (word == "recommend") {
        *pValue = "RECOMMEND";
    } else if (IsDigits(word) && word.size() <= 3 && std::atoi(word.c_str()) <= kMaxSpecialRed) {
        *pValue = word;
    } else {
        return false;
    }
    return true;
}

// An empty field adds no entry at all, rather than a variable with an empty value.
std::vector<std::string> FilterEnvironment(const JobRequest& request) {
    std::vector<std::string> env = {"TITLE=" + PjlName(request.title), "OWNER=" + PjlName(request.owner)};
    if (!request.pin.empty()) env.push_back("PASSWORD=" + request.pin);
    if (!request.outputTray.empty()) env.push_back("OUTPUTTRAY=" + request.outputTray);
    if (!request.specialRed.empty()) env.push_back("KVREDVAL=" + request.specialRed);
    return env;
}

bool IsJobRequestVariable(const char* pszEntry) {
    // The "=" is part of each name, so "TITLE=x" matches while "TITLEBAR=x" does not.
    for (const char* pszName : {"TITLE=", "OWNER=", "PASSWORD=", "OUTPUTTRAY=", "KVREDVAL="}) {
        if (std::strncmp(pszEntry, pszName, std::strlen(pszName)) == 0) return true;
    }
    return false;
}
