// One HTTP POST of raw bytes to a loopback server on a connection of its own, with a deadline
// for the whole answer: the fuzzer's way to send requests libcups would refuse to write.
#pragma once

#include <string>

namespace ipp_fuzz {

struct PostResult {
    bool bConnected = false;
    bool bAnswered = false;    // a whole HTTP answer came back before the deadline
    bool bTimedOut = false;
    int nHttpStatus = 0;
    std::string body;
    double dSeconds = 0;       // from connecting to the answer's end (or the give-up)
    std::string error;
};

// Sends body to http://localhost:port/resource as application/ipp with the Host field given
// (empty: "localhost:<port>") and waits at most dTimeout seconds for the answer.
PostResult Post(int nPort, const std::string& resource, const std::string& body, double dTimeout,
                const std::string& host = "");

}  // namespace ipp_fuzz
