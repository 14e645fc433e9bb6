// System setup for kelvane-printer-app.
#include "app_system.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"

namespace {

constexpr const char* kAppName = "kelvane-printer-app";

// Default PAM service when listening beyond loopback without one given.
constexpr const char* kDefaultAuthService = "login";

pappl_loglevel_t LogLevel(const char* pszName) {
    if (pszName == nullptr) return PAPPL_LOGLEVEL_INFO;
    struct Level {
        const char* pszName;
        pappl_loglevel_t level;
    };
    constexpr Level kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},  {"warn", PAPPL_LOGLEVEL_WARN},
                                 {"error", PAPPL_LOGLEVEL_ERROR}, {"fatal", PAPPL_LOGLEVEL_FATAL}};
    for (const Level& level : kLevels) {
        if (std::strcmp(level.pszName, pszName) == 0) return level.level;
    }
    return PAPPL_LOGLEVEL_INFO;
}

// Where PAPPL keeps printers, their defaults and the system settings.
std::string StateFile(const char* pszGiven, const char* pszSpool) {
    if (pszGiven != nullptr && *pszGiven != '\0') return pszGiven;
    if (pszSpool != nullptr && *pszSpool != '\0') return std::string(pszSpool) + "/" + kAppName + ".state";
    if (getuid() == 0) return std::string("/var/lib/") + kAppName + ".state";
    const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
    if (pszConfig != nullptr && *pszConfig == '/') return std::string(pszConfig) + "/" + kAppName + ".state";
    const char* pszHome = std::getenv("HOME");
    return std::string(pszHome != nullptr ? pszHome : "/tmp") + "/.config/" + kAppName + ".state";
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0 ||
           host.rfind('/', 0) == 0;
}

pappl_system_t* CreateSystemCallback(int num_options, cups_option_t* options, void* data) {
    auto* pApp = static_cast<AppContext*>(data);
    const char* pszHost = cupsGetOption("listen-hostname", num_options, options);
    const std::string host = pszHost != nullptr && *pszHost != '\0' ? pszHost : "localhost";
    const char* pszPort = cupsGetOption("server-port", num_options, options);
    const int nPort = pszPort != nullptr ? std::atoi(pszPort) : 0;
    if (nPort < 0 || nPort > 65535) {
        std::fprintf(stderr, "%s: Bad server-port value %s\n", kAppName, pszPort);
        return nullptr;
    }
    const char* pszSpool = cupsGetOption("spool-directory", num_options, options);
    const char* pszLog = cupsGetOption("log-file", num_options, options);
    const char* pszAuth = cupsGetOption("auth-service", num_options, options);
    // Off the loopback interface, the settings pages need a login.
    if ((pszAuth == nullptr || *pszAuth == '\0') && !IsLoopbackHost(host)) pszAuth = kDefaultAuthService;

    // TLS protects logins and PINs on the network; on loopback it has nothing to protect, and
    // PAPPL would announce an ipps URI it does not serve there.
    pappl_soptions_t systemOptions =
        PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
    if (IsLoopbackHost(host)) systemOptions |= PAPPL_SOPTIONS_NO_TLS;
    pappl_system_t* pSystem = papplSystemCreate(systemOptions,
        "Kelvane Printer Application", nPort, "_print,_universal", pszSpool, pszLog,
        LogLevel(cupsGetOption("log-level", num_options, options)), pszAuth, false);
    if (pSystem == nullptr) return nullptr;
    if (!papplSystemAddListeners(pSystem, host.c_str())) {
        std::fprintf(stderr, "%s: Cannot listen on %s port %d\n", kAppName, host.c_str(), nPort);
        papplSystemDelete(pSystem);
        return nullptr;
    }
    if (const char* pszGroup = cupsGetOption("admin-group", num_options, options)) papplSystemSetAdminGroup(pSystem, pszGroup);
    papplSystemSetPrinterDrivers(pSystem, static_cast<int>(pApp->drivers.size()), pApp->drivers.data(), AutoAddCallback,
                                 nullptr, KelvaneDriverCallback, pApp);
    InstallSystemHooks(pSystem, pApp);
    papplSystemSetFooterHTML(pSystem, "Kelvane Printer Application");
    pappl_version_t version{};
    std::snprintf(version.name, sizeof(version.name), "%s", kAppName);
    std::snprintf(version.sversion, sizeof(version.sversion), "%s", KV_APP_VERSION);
    papplSystemSetVersions(pSystem, 1, &version);

    // Printers and their defaults live in the state file; the string stays for the whole run.
    static std::string stateFile;
    stateFile = StateFile(cupsGetOption("state-file", num_options, options), pszSpool);
    papplSystemLoadState(pSystem, stateFile.c_str());
    papplSystemSetSaveCallback(pSystem, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState), stateFile.data());
    return pSystem;
}

const char* AutoAddCallback(const char*, const char*, const char* device_id, void* data) {
    const auto* pApp = static_cast<const AppContext*>(data);
    if (device_id == nullptr) return nullptr;
    std::string id;
    for (const char* p = device_id; *p != '\0'; ++p) id += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (id.find("kelvane") == std::string::npos) return nullptr;
    for (const std::string& model : pApp->models) {
        if (id.find(model) != std::string::npos) return model.c_str();
    }
    return nullptr;
}
