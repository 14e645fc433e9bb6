// The model as a PAPPL driver: the driver callback (capabilities from the model's files, the
// job callbacks of raster_job.cpp and printer_ready_job.cpp) and the system hooks (the PDF
// filter of pdf_job.cpp, job events, web labels), identification and supplies.
#include "printer-app/driver.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "job/option_table.h"
#include "printer-app/ipp_options.h"
#include "printer-app/job_common.h"
#include "printer-app/job_pin.h"
#include "printer-app/pdf_job.h"
#include "printer-app/printer_ready_job.h"
#include "printer-app/printer_status_watch.h"
#include "printer-app/raster_file_job.h"
#include "printer-app/raster_job.h"

namespace {

void DeletePrinterModel(pappl_printer_t*, pappl_pr_driver_data_t* pData) {
    delete static_cast<PrinterModel*>(pData->extension);
    pData->extension = nullptr;
}

// Job events. PAPPL calls this while it holds its own locks: the job's (for reading, or for
// writing when a job finishes), often its printer's, and the system's. Nothing here may call a
// PAPPL function that takes one of them (papplJobSetMessage, papplJobGetState, papplLogJob's
// job accessors ...): the thread would wait for itself, and every other thread for it. So the
// callback only keeps records of its own: a new job's PIN leaves its attributes at once; a
// finished job's PIN is forgotten and its document file, which PAPPL would otherwise keep in
// the spool with the job's history, removed. PAPPL's job-completed event also comes when a
// printing job is cancelled, before its thread has stopped: ending a job's work is the job
// thread's, in the end callback or at the filter's return, never here.
void JobEventCallback(pappl_system_t*, pappl_printer_t*, pappl_job_t* pJob, pappl_event_t event, void*) {
    // A new printer's supplies and faults are read at once, not at the next round.
    if (event & PAPPL_EVENT_PRINTER_CREATED) PrinterStatusWatch::ReadSoon();
    if (pJob == nullptr) return;
    if (event & PAPPL_EVENT_JOB_CREATED) KeepJobPin(pJob);
    if (event & PAPPL_EVENT_JOB_COMPLETED) {
        ForgetJobPin(pJob);
        PrinterStatusWatch::ReadSoon();  // the printer's state after the job: takes no PAPPL lock
        // papplJobGetFilename reads the field without a lock; PAPPL holds the job's lock here.
        if (const char* pszFile = papplJobGetFilename(pJob)) unlink(pszFile);
        // The job's attribute file: PAPPL's state save removes it for a finished job, but a job
        // cancelled before it started changes no state that would make PAPPL save again, and
        // the file of an earlier save stays. papplJobOpenFile takes no lock to remove it and
        // finds the system's spool folder itself.
        char szAttributes[1024];
        papplJobOpenFile(pJob, szAttributes, sizeof(szAttributes), nullptr, "ipp", "x");
    }
}

// The printer has no light or display the application could drive: identification is shown in
// the log (and so in the web interface's log page).
void IdentifyCallback(pappl_printer_t* pPrinter, pappl_identify_actions_t, const char* pszMessage) {
    papplLogPrinter(pPrinter, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", pszMessage != nullptr ? pszMessage : "");
}

// The model's toners (from its description), their levels unknown, until the status watch
// (printer_status_watch.h) has read the printer's own supplies over SNMP: those it keeps.
bool StatusCallback(pappl_printer_t* pPrinter) {
    if (papplPrinterGetSupplies(pPrinter, 0, nullptr) > 0) return true;
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(pPrinter, &data);
    const auto* pModel = static_cast<const PrinterModel*>(data.extension);
    if (pModel == nullptr) return false;
    const struct {
        const char* pszName;
        pappl_supply_color_t color;
    } kColors[] = {{"Cyan", PAPPL_SUPPLY_COLOR_CYAN},
                   {"Magenta", PAPPL_SUPPLY_COLOR_MAGENTA},
                   {"Yellow", PAPPL_SUPPLY_COLOR_YELLOW},
                   {"Black", PAPPL_SUPPLY_COLOR_BLACK}};
    pappl_supply_t supplies[PAPPL_MAX_SUPPLY] = {};
    int nSupplies = 0;
    for (const std::string& toner : pModel->files.description.toners) {
        if (nSupplies == PAPPL_MAX_SUPPLY) break;
        pappl_supply_t& supply = supplies[nSupplies++];
        supply.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
        for (const auto& known : kColors) {
            if (toner == known.pszName) supply.color = known.color;
        }
        std::snprintf(supply.description, sizeof(supply.description), "%s Toner", toner.c_str());
        supply.is_consumed = true;
        supply.level = -1;
        supply.type = PAPPL_SUPPLY_TYPE_TONER;
    }
    papplPrinterSetSupplies(pPrinter, nSupplies, supplies);
    return true;
}

}  // namespace

void InitDrivers(AppContext* pApp, const std::string& prefix) {
    pApp->modelPrefix = prefix;
    pApp->models = FindModels(prefix);
    pApp->descriptions.clear();
    pApp->deviceIds.clear();
    pApp->deviceIdTexts.clear();
    for (const std::string& model : pApp->models) {
        // A model whose description cannot be read is offered under its name, and never picked
        // by a device ID; adding a printer for it then says what is wrong.
        ModelDescription description;
        std::string error;
        const bool bDescribed = ReadModelDescription(prefix + "/" + model + "/bin/inf/kv" + model + "desc", &description, &error);
        pApp->descriptions.push_back(bDescribed ? description.name : "Kelvane " + model);
        pApp->deviceIds.push_back(bDescribed ? description.deviceId : DeviceId{});
        pApp->deviceIdTexts.push_back(bDescribed ? DeviceIdText(description.deviceId) : "");
    }
    pApp->drivers.clear();
    for (size_t i = 0; i < pApp->models.size(); ++i) {
        const char* pszDeviceId = pApp->deviceIdTexts[i].empty() ? nullptr : pApp->deviceIdTexts[i].c_str();
        pApp->drivers.push_back({pApp->models[i].c_str(), pApp->descriptions[i].c_str(), pszDeviceId, nullptr});
    }
}

bool KelvaneDriverCallback(pappl_system_t* system, const char* driver_name, const char*, const char*,
                           pappl_pr_driver_data_t* driver_data, ipp_t** driver_attrs, void* data) {
    const auto* pApp = static_cast<const AppContext*>(data);
    auto pModel = std::make_unique<PrinterModel>();
    std::string error;
    if (driver_name == nullptr || !LoadModelFiles(pApp->modelPrefix, driver_name, &pModel->files, &error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Driver %s: %s", driver_name != nullptr ? driver_name : "(none)", error.c_str());
        return false;
    }
    RcInfo defaults{};
    if (!ReadModelDefaults(pModel->files, &defaults, &error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Driver %s: %s", driver_name, error.c_str());
        return false;
    }
    FillDriverData(pModel->files, defaults, driver_data, driver_attrs);
    driver_data->rstartjob_cb = StartJobCallback;
    driver_data->rstartpage_cb = StartPageCallback;
    driver_data->rwriteline_cb = WriteLineCallback;
    driver_data->rendpage_cb = CancelIsNoFailure<EndPageCallback, pappl_pr_options_t*, pappl_device_t*, unsigned>;
    driver_data->rendjob_cb = CancelIsNoFailure<EndJobCallback, pappl_pr_options_t*, pappl_device_t*>;
    driver_data->printfile_cb = CancelIsNoFailure<PrintFileCallback, pappl_pr_options_t*, pappl_device_t*>;
    driver_data->delete_cb = DeletePrinterModel;
    driver_data->identify_cb = IdentifyCallback;
    driver_data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    driver_data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    driver_data->status_cb = StatusCallback;
    driver_data->has_supplies = true;
    driver_data->extension = pModel.release();
    return true;
}

void InstallSystemHooks(pappl_system_t* system, AppContext* pApp) {
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", CancelIsNoFailure<PdfFilterCallback, pappl_device_t*, void*>, pApp);
    AddRasterFileFilters(system);  // raster spooled while the printer was busy
    papplSystemSetEventCallback(system, JobEventCallback, pApp);
    // The web interface's labels for the vendor attributes, from the job option table, with the
    // numbers' ranges of the first model's function list. PAPPL keeps the text, not a copy; its
    // English labels stand in for every language PAPPL speaks, rather than bare keywords.
    static std::string labels;
    ModelFiles files;
    std::string error;
    if (!pApp->models.empty() && LoadModelFiles(pApp->modelPrefix, pApp->models[0], &files, &error)) {
        labels = WebLabels(files.settings);
    } else {
        RcInfo settings{};
        ResetRcInfo(&settings);
        labels = WebLabels(settings);
    }
    for (const char* pszLanguage : {"de", "en", "es", "fr", "it", "ja"}) {
        papplSystemAddStringsData(system, (std::string("/kelvane-") + pszLanguage + ".strings").c_str(), pszLanguage, labels.c_str());
    }
}
