// A printer model's files as the Printer Application reads them: the paper sizes (pixels,
// points, printable area) and the settings defaults with the function list's choices.
#pragma once

#include <string>
#include <vector>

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

// Everything the application knows about one model.
struct ModelFiles {
    std::string model;           // folder name under the model prefix, e.g. "kc350"
    std::string binFolder;       // <prefix>/<model>/bin: printfilter lives here
    std::string paperInfoPath;   // <binFolder>/inf/paperinfij2
    std::string rcPath;          // <binFolder>/inf/kv<model>rc: the model's stored defaults
    std::string functionListPath;
    std::vector<ModelPaper> papers;  // PageSize choices the function list enables, in its order
    RcInfo settings{};               // function list flags and ranges, then the rc file's values
};

// A model name goes into paths: letters, digits, "_" and "-", at most 31 characters.
bool IsSafeModelName(const std::string& model);

// The models under prefix: every folder <prefix>/<name>/bin/inf that holds a paperinfij2, sorted.
std::vector<std::string> FindModels(const std::string& prefix);

// Reads the model's function list, rc file and paper files. Returns false with a message in
// *pError when a file is missing or malformed, or when no enabled paper size has all its sizes.
bool LoadModelFiles(const std::string& prefix, const std::string& model, ModelFiles* pFiles, std::string* pError);

// Reads the model's rc file again over the function list's flags: the defaults a job starts from.
// Returns false with a message when the rc file cannot be read.
bool ReadModelDefaults(const ModelFiles& files, RcInfo* pSettings, std::string* pError);

// The paper whose PWG name is pwgName, or else whose size is within 1 mm of the given size
// (hundredths of millimetres); null when none fits.
const ModelPaper* FindPaper(const ModelFiles& files, const std::string& pwgName, int nWidth100mm, int nLength100mm);

// The paper named like the rc file's PageSize value, or null.
const ModelPaper* FindPaperByName(const ModelFiles& files, const std::string& name);
