// The model as a PAPPL printer driver: capabilities from the model's files, the raster
// callbacks and the PDF filter that feed printfilter, and the guards around PAPPL's faults.
#pragma once

#include <pappl/pappl.h>

#include <memory>
#include <string>
#include <vector>

#include "job/printer_model.h"

// What the application knows for its whole run.
struct AppContext {
    std::string modelPrefix;                  // folder holding every model's folder
    std::vector<std::string> models;          // driver names: one per model folder
    std::vector<pappl_pr_driver_t> drivers;   // PAPPL's view of them (names point into models)
    std::vector<std::string> descriptions;
    std::vector<DeviceId> deviceIds;          // each model's IEEE 1284 device ID, from its description
    std::vector<std::string> deviceIdTexts;   // the same as PAPPL's driver list shows them
    pappl_system_t* pSystem = nullptr;        // the running system, for the auto-add callback's log
};

// Finds the models under prefix and builds the driver list.
void InitDrivers(AppContext* pApp, const std::string& prefix);

// PAPPL's driver callback: capabilities and defaults of the model named driver_name.
bool KelvaneDriverCallback(pappl_system_t* system, const char* driver_name, const char* device_uri, const char* device_id,
                           pappl_pr_driver_data_t* driver_data, ipp_t** driver_attrs, void* data);

// Installs the PDF filter, the job event hook and the other system-wide pieces on a new system.
void InstallSystemHooks(pappl_system_t* system, AppContext* pApp);
