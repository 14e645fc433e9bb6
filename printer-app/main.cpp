// kelvane-printer-app: the Kelvane models as IPP Everywhere printers (a PAPPL Printer
// Application). PAPPL's standard command line: server, add, printers, jobs, cancel, ...
#include <pappl/pappl.h>
#include <signal.h>

#include <cstdlib>

#include <cstdio>
#include <string>

#include "printer-app/app_system.h"
#include "printer-app/driver.h"
#include "printer-app/pappl_compat.h"

#ifndef KV_MODEL_PREFIX
#error "KV_MODEL_PREFIX names the folder that holds the model folders"
#endif

int main(int argc, char* argv[]) {
    // Writes to a printfilter that ended fail with EPIPE instead of ending the server.
    signal(SIGPIPE, SIG_IGN);
    // Without its overrides PAPPL 1.3.1 can run a job twice: better not to run at all.
    std::string why;
    if (!PapplOverridesInEffect(&why)) {
        std::fprintf(stderr, "kelvane-printer-app: cannot run with this libpappl: %s\n", why.c_str());
        return 1;
    }
    static AppContext app;
    // KELVANE_MODEL_PREFIX serves models from another folder (a build tree, a staged install).
    const char* pszPrefix = std::getenv("KELVANE_MODEL_PREFIX");
    InitDrivers(&app, pszPrefix != nullptr && pszPrefix[0] == '/' ? pszPrefix : KV_MODEL_PREFIX);
    return papplMainloop(argc, argv, KV_APP_VERSION, nullptr, static_cast<int>(app.drivers.size()), app.drivers.data(),
                         AutoAddCallback, KelvaneDriverCallback, nullptr, nullptr, CreateSystemCallback, nullptr, &app);
}
