// The application's system object: listeners, spool, log, state file and authentication.
#pragma once

#include <pappl/pappl.h>

#include <string>

// papplMainloop's system callback: builds the system from the "-o name=value" options
// (server-port, listen-hostname, spool-directory, log-file, log-level, state-file,
// auth-service, admin-group). data is the AppContext.
pappl_system_t* CreateSystemCallback(int num_options, cups_option_t* options, void* data);

// papplMainloop's auto-add callback: the model whose description's device ID has the make and
// model the printer's device ID gives; none (logged, with the ID) for any other printer.
const char* AutoAddCallback(const char* device_info, const char* device_uri, const char* device_id, void* data);

// True when listen-hostname names only the loopback interface.
bool IsLoopbackHost(const std::string& host);
