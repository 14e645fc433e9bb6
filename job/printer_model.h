// A printer model's files, as both front doors and the PPD generator read them: its description
// (what it is), the paper sizes (pixels, points, printable area) and the settings defaults with
// the function list's choices. A model is a folder of data: <prefix>/<model>/bin/inf holds
// kv<model>desc, kv<model>func, kv<model>rc, paperinfij2, PaperDimension and ImagingArea.
#pragma once

#include <string>
#include <vector>

#include "job/device_id.h"
#include "kvfiletool/settings_table.h"

// One paper size the model prints: the settings name and its sizes from the three paper files.
struct ModelPaper {
    std::string name;         // PageSize value, e.g. "A4"
    int nPixelWidth = 0;      // pixels per line at 600 dpi, from paperinfij2
    int nPixelHeight = 0;     // lines per page
    int nWidthPoints = 0;     // from PaperDimension
    int nHeightPoints = 0;
    int nMarginPoints[4] = {0, 0, 0, 0};  // left, bottom, right, top margins from ImagingArea
    std::string pwgName;      // PWG self-describing media name
    int nWidth100mm = 0;      // size of the PWG medium in hundredths of millimetres
    int nLength100mm = 0;
};

// What a model is, beyond its settings and paper files (kv<model>desc: "Name=Value" lines).
struct ModelDescription {
    std::string name;             // Description: the product name people see, "Kelvane KC350"
    bool bColor = true;           // ColorPrinter: Yes for colour toners, No for black only
    bool bDuplexUnit = true;      // DuplexUnit: Yes when it prints both sides of a sheet
    int nResolution = 600;        // Resolution: dots per inch of the paper files' pixel sizes
    int nPagesPerMinute = 0;      // PagesPerMinute
    std::vector<std::string> toners;  // Toners: their colours, "Cyan,Magenta,Yellow,Black"
    DeviceId deviceId;            // DeviceMFG, DeviceMDL, DeviceCMD: how the printer names itself
};

// Everything known about one model.
struct ModelFiles {
    std::string model;           // folder name under the model prefix, e.g. "kc350"
    std::string binFolder;       // <prefix>/<model>/bin: printfilter lives here
    std::string paperInfoPath;   // <binFolder>/inf/paperinfij2
    std::string rcPath;          // <binFolder>/inf/kv<model>rc: the model's stored defaults
    std::string functionListPath;
    std::string descriptionPath; // <binFolder>/inf/kv<model>desc
    ModelDescription description;
    std::vector<ModelPaper> papers;  // PageSize choices the function list enables, in its order
    RcInfo settings{};               // function list flags and ranges, then the rc file's values
};

// A model name goes into paths: letters, digits, "_" and "-", at most 31 characters.
bool IsSafeModelName(const std::string& model);

// The models under prefix: every folder <prefix>/<name>/bin/inf that holds a paperinfij2, sorted.
std::vector<std::string> FindModels(const std::string& prefix);

// Reads the model's description, function list, rc file and paper files from
// <prefix>/<model>/bin/inf. Returns false with a message in *pError when a file is missing or
// malformed, when the description and the function list disagree (colour, two-sided choices),
// or when no enabled paper size has all its sizes.
bool LoadModelFiles(const std::string& prefix, const std::string& model, ModelFiles* pFiles, std::string* pError);

// The same for a model whose bin folder (printfilter's, with inf/ inside) is given, as a PPD names it.
bool LoadModelFilesAt(const std::string& binFolder, const std::string& model, ModelFiles* pFiles, std::string* pError);

// The same with the model's files read from fileFolder (a model folder of the source tree, say)
// and binFolder recorded as where printfilter and the files will be.
bool LoadModelFilesFrom(const std::string& fileFolder, const std::string& binFolder, const std::string& model,
                        ModelFiles* pFiles, std::string* pError);

// Reads a description file. Returns false with a message naming the file and line otherwise.
bool ReadModelDescription(const std::string& path, ModelDescription* pDescription, std::string* pError);

// Reads the model's rc file again over the function list's flags: the defaults a job starts from.
// Returns false with a message when the rc file cannot be read.
bool ReadModelDefaults(const ModelFiles& files, RcInfo* pSettings, std::string* pError);

// The paper whose PWG name is pwgName, or else whose size is within 1 mm of the given size
// (hundredths of millimetres); null when none fits.
const ModelPaper* FindPaper(const ModelFiles& files, const std::string& pwgName, int nWidth100mm, int nLength100mm);

// The paper named like the rc file's PageSize value, or null.
const ModelPaper* FindPaperByName(const ModelFiles& files, const std::string& name);
