// What a job asks for besides the model's settings, the same for both front doors: the CUPS
// filter fills it from the job's options and the PPD, the Printer Application from the IPP job.
// What is not a setting of the rc file reaches printfilter through its environment.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A hold PIN is this many decimal digits: what the printer's panel takes.
constexpr size_t kPinDigits = 4;
// The highest special red value printfilter takes besides RECOMMEND.
constexpr int kMaxSpecialRed = 168;

struct JobRequest {
    std::string title;          // TITLE
    std::string owner;          // OWNER
    std::string pin;            // PASSWORD, empty for none; never logged
    std::string outputTray;     // OUTPUTTRAY: "OFF" for the upper bin, empty for the printer's choice
    std::string specialRed;     // KVREDVAL: "RECOMMEND" or 0..168 as digits, empty for off
    int nCopies = 1;
    bool bCollated = true;      // whole documents (true) or page by page
    bool bTwoSided = false;
    bool bReverse = false;      // last page first (KVReverse)
};

// Whether pin is a hold PIN the printer takes: exactly kPinDigits decimal digits.
bool IsValidPin(const std::string& pin);

// The special red value for what a user chose: "off" (or empty), "recommend", or a number
// 0..kMaxSpecialRed, in any letter case. False when it is none of those.
bool SpecialRedValue(const std::string& choice, std::string* pValue);

// printfilter's environment entries for the request: TITLE and OWNER always, as PJL names
// (PjlName: the printer's header gets them cut and cleaned, whatever the client sent),
// PASSWORD, OUTPUTTRAY and KVREDVAL when set.
std::vector<std::string> FilterEnvironment(const JobRequest& request);

// Whether an environment entry ("NAME=value") is one of the variables FilterEnvironment sets
// (TITLE, OWNER, PASSWORD, OUTPUTTRAY, KVREDVAL): a job's child must have them only as its
// request says, never from the environment its door was started with.
bool IsJobRequestVariable(const char* pszEntry);
