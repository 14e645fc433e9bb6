// In-memory keeping of private jobs' PINs.
#include "printer-app/job_pin.h"

#include <map>
#include <mutex>

namespace {

constexpr int kMaxPinLength = 255;

std::mutex g_pinMutex;
std::map<pappl_job_t*, std::string> g_pins;

// Empties the attribute's value in place. libcups's setters want the attribute's message only
// to grow an attribute; replacing its only value leaves the message untouched, and PAPPL gives
// no way to reach the job's message, so a message of our own stands in for it.
void EmptyValue(ipp_attribute_t* pAttr) {
    static ipp_t* pStandIn = ippNew();
    if (ippGetValueTag(pAttr) == IPP_TAG_STRING) {
        ippSetOctetString(pStandIn, &pAttr, 0, "", 0);
    } else {
        ippSetString(pStandIn, &pAttr, 0, "");
    }
}

}  // namespace

void KeepJobPin(pappl_job_t* pJob) {
    ipp_attribute_t* pAttr = papplJobGetAttribute(pJob, "job-password");
    if (pAttr == nullptr || ippGetCount(pAttr) != 1) return;
    std::string pin;
    if (ippGetValueTag(pAttr) == IPP_TAG_STRING) {
        int nLength = 0;
        const void* pValue = ippGetOctetString(pAttr, 0, &nLength);
        if (pValue != nullptr && nLength > 0 && nLength <= kMaxPinLength) pin.assign(static_cast<const char*>(pValue), static_cast<size_t>(nLength));
    } else if (const char* pszValue = ippGetString(pAttr, 0, nullptr)) {
        pin = pszValue;
        if (pin.size() > kMaxPinLength) pin.clear();
    }
    if (pin.empty()) return;  // nothing to keep; an emptied value from before a restart stays
    EmptyValue(pAttr);
    std::lock_guard<std::mutex> lock(g_pinMutex);
    g_pins[pJob] = pin;
}

bool TakeJobPin(pappl_job_t* pJob, std::string* pPin) {
    pPin->clear();
    std::lock_guard<std::mutex> lock(g_pinMutex);
    const auto found = g_pins.find(pJob);
    if (found != g_pins.end()) {
        *pPin = found->second;
        return true;
    }
    // A job that asked for a PIN whose value is gone was kept over a restart.
    return papplJobGetAttribute(pJob, "job-password") == nullptr;
}

void ForgetJobPin(pappl_job_t* pJob) {
    std::lock_guard<std::mutex> lock(g_pinMutex);
    g_pins.erase(pJob);
}
