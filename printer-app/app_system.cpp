// System setup for kelvane-printer-app.
#include "printer-app/app_system.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/driver.h"
#include "printer-app/pappl_compat.h"
#include "printer-app/restart_recovery.h"
#include "printer-app/state_save_pace.h"
#include "printer-app/server_temp_folder.h"

namespace {

constexpr const char* kAppName = "kelvane-printer-app";

// Default PAM service when listening beyond loopback without one given.
constexpr const char* kDefaultAuthService = "login";

// The group of those who administer printing on Debian (CUPS's SystemGroup).
constexpr const char* kDefaultAdminGroup = "lpadmin";

// How much of a refused printer's device ID the log shows.
constexpr size_t kLoggedDeviceIdLength = 256;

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

// PAM's questions during a login: the password for a hidden prompt, the account for an open one.
struct PamLogin {
    const char* pszUser;
    const char* pszPassword;
};

int AnswerPam(int nMessages, const struct pam_message** ppMessages, struct pam_response** ppResponses, void* pData) {
    if (nMessages <= 0 || nMessages > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    const auto* pLogin = static_cast<const PamLogin*>(pData);
    auto* pResponses = static_cast<pam_response*>(std::calloc(static_cast<size_t>(nMessages), sizeof(pam_response)));
    if (pResponses == nullptr) return PAM_BUF_ERR;
    for (int i = 0; i < nMessages; ++i) {
        const int nStyle = ppMessages[i]->msg_style;
        const char* pszAnswer = nStyle == PAM_PROMPT_ECHO_OFF ? pLogin->pszPassword
                                : nStyle == PAM_PROMPT_ECHO_ON ? pLogin->pszUser
                                                               : nullptr;
        if (pszAnswer != nullptr && (pResponses[i].resp = strdup(pszAnswer)) == nullptr) {
            for (int j = 0; j < i; ++j) std::free(pResponses[j].resp);
            std::free(pResponses);
            return PAM_BUF_ERR;
        }
    }
    *ppResponses = pResponses;
    return PAM_SUCCESS;
}

// Ends a PAM transaction with its last status, however the login ends.
class PamTransaction {
public:
    PamTransaction(const char* pszService, const char* pszUser, const pam_conv* pConversation) {
        m_nStatus = pam_start(pszService, pszUser, pConversation, &m_pHandle);
    }
    ~PamTransaction() {
        if (m_pHandle != nullptr) pam_end(m_pHandle, m_nStatus);
    }
    PamTransaction(const PamTransaction&) = delete;
    PamTransaction& operator=(const PamTransaction&) = delete;
    // Runs each step while the ones before succeeded; true when all did.
    bool Accepts(const char* pszHost) {
        if (m_nStatus == PAM_SUCCESS && pszHost != nullptr) m_nStatus = pam_set_item(m_pHandle, PAM_RHOST, pszHost);
        if (m_nStatus == PAM_SUCCESS) m_nStatus = pam_authenticate(m_pHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (m_nStatus == PAM_SUCCESS) m_nStatus = pam_acct_mgmt(m_pHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        return m_nStatus == PAM_SUCCESS;
    }

private:
    pam_handle_t* m_pHandle = nullptr;
    int m_nStatus = PAM_SYSTEM_ERR;
};

// True when the account is root or has group nGroup among its groups.
bool IsRootOrMember(const char* pszUser, gid_t nGroup) {
    const long nBufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(nBufferSize > 0 ? static_cast<size_t>(nBufferSize) : 16384U);
    passwd account{};
    passwd* pAccount = nullptr;
    if (getpwnam_r(pszUser, &account, buffer.data(), buffer.size(), &pAccount) != 0 || pAccount == nullptr) return false;
    if (pAccount->pw_uid == 0 || pAccount->pw_gid == nGroup) return true;
    std::vector<gid_t> groups(32);
    int nGroups = static_cast<int>(groups.size());
    while (getgrouplist(pszUser, pAccount->pw_gid, groups.data(), &nGroups) < 0) {
        if (nGroups <= static_cast<int>(groups.size()) || nGroups > 65536) return false;
        groups.resize(static_cast<size_t>(nGroups));
    }
    for (int i = 0; i < nGroups; ++i) {
        if (groups[static_cast<size_t>(i)] == nGroup) return true;
    }
    return false;
}

// The PAM service of the logins, for the whole run.
std::string g_authService;

// Logins over the network: Basic credentials checked by PAM, then the group (none for group id
// -1). PAPPL 1.3.1's own check takes getgrouplist's count of groups for a failure and so looks
// at an account's primary group only: members of the admin group through /etc/group (as
// adduser makes them) were refused. Root may always administer, as with CUPS.
http_status_t CheckLogin(pappl_client_t* pClient, const char* pszGroup, gid_t nGroup) {
    constexpr size_t kMaxCredentials = 512;
    const char* pszField = httpGetField(papplClientGetHTTP(pClient), HTTP_FIELD_AUTHORIZATION);
    if (pszField == nullptr || strncasecmp(pszField, "Basic ", 6) != 0) return HTTP_STATUS_UNAUTHORIZED;
    const char* pszEncoded = pszField + 6;
    while (*pszEncoded == ' ') ++pszEncoded;
    // Four characters carry three bytes: the decoded text always fits, so none is cut off.
    if (std::strlen(pszEncoded) > kMaxCredentials / 3 * 4) return HTTP_STATUS_UNAUTHORIZED;
    char credentials[kMaxCredentials + 4] = {};
    int nLength = static_cast<int>(sizeof(credentials));
    httpDecode64_2(credentials, &nLength, pszEncoded);
    char* pszPassword = std::strchr(credentials, ':');
    if (nLength <= 0 || std::strlen(credentials) != static_cast<size_t>(nLength) || pszPassword == nullptr ||
        pszPassword == credentials || pszPassword[1] == '\0') {
        return HTTP_STATUS_UNAUTHORIZED;
    }
    *pszPassword++ = '\0';
    const char* pszUser = credentials;
    // The name goes into the log: no control characters that could forge lines there.
    for (const char* p = pszUser; *p != '\0'; ++p) {
        if (std::iscntrl(static_cast<unsigned char>(*p))) {
            explicit_bzero(pszPassword, std::strlen(pszPassword));
            return HTTP_STATUS_UNAUTHORIZED;
        }
    }
    PamLogin login{pszUser, pszPassword};
    const pam_conv conversation{AnswerPam, &login};
    const bool bAccepted = PamTransaction(g_authService.c_str(), pszUser, &conversation).Accepts(papplClientGetHostName(pClient));
    explicit_bzero(pszPassword, std::strlen(pszPassword));
    if (!bAccepted) {
        papplLogClient(pClient, PAPPL_LOGLEVEL_INFO, "Login of \"%s\" refused.", pszUser);
        return HTTP_STATUS_UNAUTHORIZED;
    }
    papplClientSetUsername(pClient, pszUser);
    if (nGroup != static_cast<gid_t>(-1) && !IsRootOrMember(pszUser, nGroup)) {
        papplLogClient(pClient, PAPPL_LOGLEVEL_INFO, "\"%s\" is not in group \"%s\".", pszUser, pszGroup != nullptr ? pszGroup : "");
        return HTTP_STATUS_FORBIDDEN;
    }
    papplLogClient(pClient, PAPPL_LOGLEVEL_INFO, "Authenticated as \"%s\".", pszUser);
    return HTTP_STATUS_CONTINUE;
}

// The IPP operations of printing and of following one's jobs; whose job it is PAPPL checks
// afterwards with the admin group.
bool IsPrintOperation(pappl_client_t* pClient) {
    http_t* pHttp = papplClientGetHTTP(pClient);
    ipp_t* pRequest = papplClientGetRequest(pClient);
    const char* pszType = httpGetField(pHttp, HTTP_FIELD_CONTENT_TYPE);
    if (papplClientGetMethod(pClient) != HTTP_STATE_POST || pRequest == nullptr || pszType == nullptr ||
        strncasecmp(pszType, "application/ipp", 15) != 0) {
        return false;
    }
    switch (ippGetOperation(pRequest)) {
        case IPP_OP_PRINT_JOB:
        case IPP_OP_VALIDATE_JOB:
        case IPP_OP_CREATE_JOB:
        case IPP_OP_SEND_DOCUMENT:
        case IPP_OP_CLOSE_JOB:
        case IPP_OP_CANCEL_JOB:
        case IPP_OP_CANCEL_MY_JOBS:
        case IPP_OP_HOLD_JOB:
        case IPP_OP_RELEASE_JOB:
        case IPP_OP_GET_JOB_ATTRIBUTES:
        case IPP_OP_GET_JOBS:
        case IPP_OP_GET_PRINTER_ATTRIBUTES:
        case IPP_OP_GET_PRINTER_SUPPORTED_VALUES:
            return true;
        default:
            return false;
    }
}

// PAPPL's authorization callback. PAPPL asks with no group name only for a printer without a
// print group (the admin group is always set, see SetAdminGroup), and then passes group id 0,
// so its own check asked even for printing a login in root's group. Such a printer takes jobs
// from anyone, as a shared CUPS queue does; the other operations PAPPL checks this way
// (Enable-Printer, Disable-Printer, Cancel-Current-Job) need the admin group.
http_status_t AuthorizeLogin(pappl_client_t* pClient, const char* pszGroup, gid_t nGroup, void*) {
    if (pszGroup != nullptr) return CheckLogin(pClient, pszGroup, nGroup);
    if (IsPrintOperation(pClient)) {
        const char* pszField = httpGetField(papplClientGetHTTP(pClient), HTTP_FIELD_AUTHORIZATION);
        if (pszField == nullptr || *pszField == '\0') return HTTP_STATUS_CONTINUE;
        return CheckLogin(pClient, nullptr, static_cast<gid_t>(-1));  // a login names the job's owner
    }
    // PAPPL's admin check, which takes no lock, calls back here with the admin group; the flag
    // keeps a group that was never set from looping.
    thread_local bool tl_bAskingAdmin = false;
    if (tl_bAskingAdmin) return HTTP_STATUS_FORBIDDEN;
    tl_bAskingAdmin = true;
    const http_status_t status = papplClientIsAuthorized(pClient);
    tl_bAskingAdmin = false;
    return status;
}

// Who may change settings over the network: as with CUPS, members of lpadmin unless admin-group
// names another group ("none": every account that PAM accepts). Set after the state file is
// loaded, whose saved group would otherwise outvote the command line at every start. PAPPL
// keeps its previous group when it cannot find a name, at first none, which would let every
// account in; an unknown group leaves administration to root's group instead.
void SetAdminGroup(pappl_system_t* pSystem, const char* pszGroup, bool bLogins) {
    if (pszGroup == nullptr || *pszGroup == '\0') pszGroup = kDefaultAdminGroup;
    if (std::strcmp(pszGroup, "none") != 0 && getgrnam(pszGroup) == nullptr) {
        if (bLogins) {
            papplLog(pSystem, PAPPL_LOGLEVEL_WARN,
                     "Admin group \"%s\" does not exist: only root may change settings over the network.", pszGroup);
        }
        pszGroup = "root";
    }
    papplSystemSetAdminGroup(pSystem, pszGroup);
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
    // The jobs' folders, in a folder of this server's own; those that killed servers left go.
    std::string tempFolder, tempError;
    if (!TakeServerTempFolder(&tempFolder, &tempError)) {
        std::fprintf(stderr, "%s: %s\n", kAppName, tempError.c_str());
        return nullptr;
    }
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
    AddIpv6Listeners(pSystem, host);
    KnowHostNames(pSystem, host);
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
    // Jobs that printed when the last server was killed end aborted; waiting ones print.
    LoadStateAfterRestart(pSystem, stateFile, pszSpool != nullptr ? pszSpool : "");
    SetAdminGroup(pSystem, cupsGetOption("admin-group", num_options, options), pszAuth != nullptr);
    if (pszAuth != nullptr) {
        g_authService = pszAuth;
        papplSystemSetAuthCallback(pSystem, "Basic", AuthorizeLogin, nullptr);
    }
    papplSystemSetSaveCallback(pSystem, SaveStatePaced, stateFile.data());
    SetPacedStateFile(stateFile.c_str());
    pApp->pSystem = pSystem;
    return pSystem;
}

const char* AutoAddCallback(const char* device_info, const char* device_uri, const char* device_id, void* data) {
    const auto* pApp = static_cast<const AppContext*>(data);
    if (device_id != nullptr) {
        const DeviceId found = ParseDeviceId(device_id);
        for (size_t i = 0; i < pApp->models.size() && i < pApp->deviceIds.size(); ++i) {
            if (NamesModel(found, pApp->deviceIds[i])) return pApp->models[i].c_str();
        }
    }
    // PAPPL tells the client only that driver "auto" cannot be used: the log says what the
    // printer said of itself. papplLog takes no lock of PAPPL's and escapes control characters
    // and quotes in the values; a printer's ID is cut short rather than fill the line. Without a
    // printer name the call is a driver search (device ID given, no printer made).
    const char* pszUri = device_uri != nullptr ? device_uri : "no device URI";
    if (device_id == nullptr) {
        if (device_info != nullptr) {
            papplLog(pApp->pSystem, PAPPL_LOGLEVEL_WARN, "No model for the printer \"%s\" (%s): it reported no device ID.",
                     device_info, pszUri);
        } else {
            papplLog(pApp->pSystem, PAPPL_LOGLEVEL_WARN, "No model for a printer that reported no device ID.");
        }
        return nullptr;
    }
    const std::string id =
        std::strlen(device_id) > kLoggedDeviceIdLength ? std::string(device_id, kLoggedDeviceIdLength) + "..." : device_id;
    if (device_info != nullptr) {
        papplLog(pApp->pSystem, PAPPL_LOGLEVEL_WARN,
                 "No model for the printer \"%s\" (%s): its device ID \"%s\" names none of this application's models.", device_info,
                 pszUri, id.c_str());
    } else {
        papplLog(pApp->pSystem, PAPPL_LOGLEVEL_WARN, "No model for the device ID \"%s\": it names none of this application's models.",
                 id.c_str());
    }
    return nullptr;
}
