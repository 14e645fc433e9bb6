// The Printer Application's parts in-process: the model's files, the IPP mapping, the raster
// line conversion, and PrintJob driving the real printfilter in the page plan's order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "printer-app/collation_default.h"
#include "printer-app/ipp_options.h"
#include "job/printer_model.h"
#include "printer-app/print_job.h"
#include "printer-app/raster_lines.h"
#include "tests/support/sample_models.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
// A failed load is therefore recorded with its reason, and the test carries on with whatever
// LoadModelFiles left in files.
ModelFiles LoadModel(const std::string& model) {
    ModelFiles files;
    std::string error;
    EXPECT_TRUE(LoadModelFiles(KV_APP_TEST_PREFIX, model, &files, &error)) << error;
    return files;
}

// Returns a separate RcInfo on each call. ApplyJobOptions writes into the settings it is given, so
// a case that reused another's would start from that case's choices instead of the model's.
RcInfo Defaults(const ModelFiles& files) {
    RcInfo settings{};
    std::string error;
    EXPECT_TRUE(ReadModelDefaults(files, &settings, &error)) << error;
    return settings;
}

// Renders any setting as text so that one table can check choices and numbers alike. A choice item
// gives the name at its index, or an empty string when the index is negative; a numeric item gives
// its decimal form, so -5 becomes "-5".
std::string Value(const RcInfo& settings, int nItem) {
    const SettingItem& item = settings.pItems[nItem];
    if (IsChoiceItem(nItem)) return item.nIndex >= 0 ? item.ppszValue[item.nIndex] : "";
    return std::to_string(item.nValue);
}

// The job every case starts from: A4, one-sided, normal quality, automatic colour. The struct is
// zeroed first, so media.type and media.source are empty strings until a case fills them in.
pappl_pr_options_t JobOptions() {
    pappl_pr_options_t options{};
    options.print_color_mode = PAPPL_COLOR_MODE_AUTO;
    options.sides = PAPPL_SIDES_ONE_SIDED;
    options.print_quality = IPP_QUALITY_NORMAL;
    std::strcpy(options.media.size_name, "iso_a4_210x297mm");
    return options;
}

TEST(ModelFilesTest, SampleModelOffersItsPapersUnderPwgNames) {
    const ModelFiles files = LoadModel("kc350");
    // Pixel sizes are at 600 dots per inch: A4 is 210 / 25.4 * 600 = 4960.6, rounded to 4961, and
    // Letter is 8.5 * 600 = 5100. A width of 0 means the case checks the name only.
    struct Case {
        const char* pszName;
        const char* pszPwg;  // prefix of the PWG name
        int nWidth, nHeight;
    };
    for (const Case& c : {Case{"A4", "iso_a4_210x297mm", 4961, 7016}, Case{"Letter", "na_letter_8.5x11in", 5100, 6600},
                          Case{"Kv3x5", "na_index-3x5_3x5in", 1800, 3000}, Case{"EnvDL", "iso_dl_110x220mm", 0, 0},
                          Case{"210x270mm", "om_210x270mm_210x270mm", 0, 0}}) {
        const ModelPaper* pPaper = FindPaperByName(files, c.pszName);
        // Fatal on purpose, since the lines below dereference the pointer.
        ASSERT_NE(pPaper, nullptr) << c.pszName;
        // rfind with start position 0 can only match at the beginning, so this is a prefix test:
        // the result is 0 on a match and npos otherwise.
        EXPECT_EQ(pPaper->pwgName.rfind(c.pszPwg, 0), 0U) << c.pszName << " is " << pPaper->pwgName;
        if (c.nWidth != 0) {
            EXPECT_EQ(std::make_pair(pPaper->nPixelWidth, pPaper->nPixelHeight), std::make_pair(c.nWidth, c.nHeight));
        }
        // The trip back from the PWG name must land on the very same entry, hence the comparison
        // of pointers. Width and height are passed as 0, so the name alone has to find it.
        EXPECT_EQ(FindPaper(files, pPaper->pwgName, 0, 0), pPaper);
    }
    // Every PWG name once, and a size within a millimetre finds its paper.
    std::vector<std::string> names;
    for (const ModelPaper& paper : files.papers) names.push_back(paper.pwgName);
    // adjacent_find compares neighbours only, so duplicates show up only once the names are
    // sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // Sizes are in hundredths of a millimetre. 21050 x 29650 is half a millimetre off A4's 21000 x
    // 29700 in both directions and still matches, while a 300 mm square matches no paper and gives
    // null.
    EXPECT_EQ(FindPaper(files, "custom_x", 21050, 29650), FindPaperByName(files, "A4"));
    EXPECT_EQ(FindPaper(files, "custom_x", 30000, 30000), nullptr);
    // Every folder under model/ as the build lays it out, and the tests' own kctiny.
    std::vector<std::string> models = testing_support::ModelFolders(std::string(KV_SOURCE_DIR) + "/model");
    // kctiny is added by hand because it does not come from model/. The list is sorted again
    // afterwards, since comparing vectors also compares order and FindModels is expected to return
    // sorted names.
    models.push_back("kctiny");
    std::sort(models.begin(), models.end());
    EXPECT_EQ(FindModels(KV_APP_TEST_PREFIX), models);
}

TEST(ModelFilesTest, UnusableModelsAreRefusedWithAReason) {
    ModelFiles files;
    std::string error;
    // kc350 itself loads in the other tests, so it is the path in front of the name that must be
    // refused. The message from this call cannot satisfy the check further down, which looks for a
    // name that does not occur here.
    EXPECT_FALSE(LoadModelFiles(KV_APP_TEST_PREFIX, "../kc350", &files, &error));
    EXPECT_FALSE(LoadModelFiles(KV_APP_TEST_PREFIX, "nosuchmodel", &files, &error));
    EXPECT_NE(error.find("nosuchmodel"), std::string::npos) << error;
}

TEST(IppOptionsTest, JobOptionsBecomeCheckedSettings) {
    const ModelFiles files = LoadModel("kc350");
    // One row per mapping: set changes the standard job options, vendor carries the model-specific
    // attributes, and nItem is the setting read back afterwards. Rows that need no vendor values
    // leave the last member out and get an empty one.
    struct Case {
        const char* pszWhat;
        std::function<void(pappl_pr_options_t*)> set;
        int nItem;
        const char* pszExpected;
        VendorValues vendor = {};
    };
    // Does nothing to the options; it fills the set column for rows whose input is a vendor value.
    const auto vendor = [](pappl_pr_options_t*) {};
    // Inputs are IPP keywords and expected results are the model's own choice names, so the two
    // often differ: "by-pass-tray" must select MPTray, and the boolean text "true" must select ON.
    const Case cases[] = {
        {"defaults", [](pappl_pr_options_t*) {}, kItemMonoColor, "Auto"},
        {"monochrome", [](pappl_pr_options_t* p) { p->print_color_mode = PAPPL_COLOR_MODE_MONOCHROME; }, kItemMonoColor, "Mono"},
        {"colour", [](pappl_pr_options_t* p) { p->print_color_mode = PAPPL_COLOR_MODE_COLOR; }, kItemMonoColor, "FullColor"},
        {"long edge", [](pappl_pr_options_t* p) { p->sides = PAPPL_SIDES_TWO_SIDED_LONG_EDGE; }, kItemDuplex, "DuplexNoTumble"},
        {"short edge", [](pappl_pr_options_t* p) { p->sides = PAPPL_SIDES_TWO_SIDED_SHORT_EDGE; }, kItemDuplex, "DuplexTumble"},
        {"high quality", [](pappl_pr_options_t* p) { p->print_quality = IPP_QUALITY_HIGH; }, kItemResolution, "Fine"},
        {"draft quality", [](pappl_pr_options_t* p) { p->print_quality = IPP_QUALITY_DRAFT; }, kItemResolution, "Normal"},
        {"media type", [](pappl_pr_options_t* p) { std::strcpy(p->media.type, "cardstock"); }, kItemMediaType, "Thicker"},
        {"media source", [](pappl_pr_options_t* p) { std::strcpy(p->media.source, "by-pass-tray"); }, kItemInputSlot, "MPTray"},
        {"brightness", vendor, kItemBrightness, "-5", {{"brightness", "-5"}}},
        {"toner save", vendor, kItemTonerSaveMode, "ON", {{"toner-save", "true"}}},
        {"colour matching", vendor, kItemColorMatching, "Vivid", {{"color-matching", "vivid"}}},
        {"improve output", vendor, kItemImproveOutput, "KVFixIntensity", {{"improve-output", "fix-intensity"}}},
    };
    // Letter is passed as the paper while JobOptions names A4. The page size check in the loop
    // thus proves that the paper argument decides, not the media name inside the options.
    const ModelPaper& letter = *FindPaperByName(files, "Letter");
    for (const Case& c : cases) {
        // Options and settings are both rebuilt for each row, so a row sees its own change and
        // nothing from the rows before it.
        pappl_pr_options_t options = JobOptions();
        c.set(&options);
        RcInfo settings = Defaults(files);
        std::string error;
        ASSERT_TRUE(ApplyJobOptions(letter, options, c.vendor, &settings, &error)) << c.pszWhat << ": " << error;
        EXPECT_EQ(Value(settings, c.nItem), c.pszExpected) << c.pszWhat;
        EXPECT_EQ(Value(settings, kItemPageSize), "Letter") << c.pszWhat;
    }
}

TEST(IppOptionsTest, ValuesTheModelDoesNotHaveAreRefused) {
    const ModelFiles files = LoadModel("kc350");
    struct Case {
        const char* pszName;
        const char* pszValue;
        const char* pszMessage;
    };
    // 21 is one past the upper limit, and "5x" shows that digits followed by other text are not
    // cut down to 5. "99999999" consists of digits alone, yet it must be turned down with the
    // whole-number message instead of the range one.
    for (const Case& c : {Case{"brightness", "21", "brightness must lie within -20 to 20"},
                          Case{"brightness", "5x", "brightness must be a whole number"},
                          Case{"contrast", "99999999", "contrast must be a whole number"},
                          Case{"toner-save", "maybe", "toner-save is not available"},
                          Case{"color-matching", "sepia", "color-matching is not available"}}) {
        RcInfo settings = Defaults(files);
        std::string error;
        // The job options are the plain ones that are accepted elsewhere, so the single vendor
        // value is what causes the refusal.
        EXPECT_FALSE(ApplyJobOptions(files.papers.front(), JobOptions(), {{c.pszName, c.pszValue}}, &settings, &error))
            << c.pszName << "=" << c.pszValue;
        EXPECT_NE(error.find(c.pszMessage), std::string::npos) << error;
    }
    // The media type travels in the job options, not among the vendor values, so it gets its own
    // check. The message has to name the IPP attribute.
    pappl_pr_options_t options = JobOptions();
    std::strcpy(options.media.type, "transparency");
    RcInfo settings = Defaults(files);
    std::string error;
    EXPECT_FALSE(ApplyJobOptions(files.papers.front(), options, {}, &settings, &error));
    EXPECT_NE(error.find("media-type"), std::string::npos) << error;
}

TEST(IppOptionsTest, RasterPageSizeChoosesThePaperUnlessTheJobNamesMedia) {
    const ModelFiles files = LoadModel("kc350");
    const pappl_pr_options_t options = JobOptions();  // A4
    // Page sizes here are in points, 72 to the inch: 8.5 * 72 = 612 and 11 * 72 = 792, which is
    // Letter. The 100 x 100 size corresponds to none of the model's papers.
    const unsigned letterPoints[2] = {612, 792};
    const unsigned oddPoints[2] = {100, 100};
    // The third argument says whether the job named its media. Without that, the raster size wins
    // and gives Letter; with it, the A4 in the options wins over the same raster size. An
    // unmatched size or a null one falls back to the options.
    EXPECT_EQ(PaperForJob(files, options, false, letterPoints)->name, "Letter");
    EXPECT_EQ(PaperForJob(files, options, true, letterPoints)->name, "A4");
    EXPECT_EQ(PaperForJob(files, options, false, oddPoints)->name, "A4");
    EXPECT_EQ(PaperForJob(files, options, false, nullptr)->name, "A4");
}

TEST(IppOptionsTest, DriverDataFollowsTheStoredDefaults) {
    const ModelFiles files = LoadModel("kc350");
    RcInfo defaults = Defaults(files);
    // Colour mode, sides and paper are moved away from what kc350 ships with (automatic,
    // one-sided, A4), so driver data built from the shipped values would fail below. A setter
    // returns 0 on success, and the test stops if one fails because the later checks depend on it.
    ASSERT_EQ(SetSelectionParam(kItemMonoColor, "Mono", &defaults, true), 0);
    ASSERT_EQ(SetSelectionParam(kItemDuplex, "DuplexTumble", &defaults, true), 0);
    ASSERT_EQ(SetSelectionParam(kItemPageSize, "Letter", &defaults, true), 0);
    ASSERT_EQ(SetNumericalParam(kItemBrightness, "7", &defaults, true), 0);
    pappl_pr_driver_data_t data{};
    // Starts as null and is filled in by FillDriverData. The attributes then belong to the test,
    // which must free them with ippDelete.
    ipp_t* pAttrs = nullptr;
    FillDriverData(files, defaults, &data, &pAttrs);
    EXPECT_EQ(data.color_default, PAPPL_COLOR_MODE_MONOCHROME);
    EXPECT_EQ(data.sides_default, PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
    EXPECT_EQ(data.sides_supported, PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE);
    EXPECT_STREQ(data.media_default.size_name, "na_letter_8.5x11in");
    EXPECT_EQ(data.num_media, static_cast<int>(files.papers.size()));
    EXPECT_EQ(data.x_default, 600);
    EXPECT_EQ(data.num_source, 5);  // AutoSelect, Tray1, Tray2, MPTray, Manual
    // A numeric setting is published as a pair: a range under "-supported" and an integer under
    // "-default". ippGetRange returns the lower bound and stores the upper one through its last
    // argument.
    ipp_attribute_t* pRange = ippFindAttribute(pAttrs, "brightness-supported", IPP_TAG_RANGE);
    ASSERT_NE(pRange, nullptr);
    int nUpper = 0;
    EXPECT_EQ(ippGetRange(pRange, 0, &nUpper), -20);
    EXPECT_EQ(nUpper, 20);
    EXPECT_EQ(ippGetInteger(ippFindAttribute(pAttrs, "brightness-default", IPP_TAG_INTEGER), 0), 7);
    // The vendor names fill only the first num_vendor entries of the array, so the search has to
    // end there; getting that end back means the name was not found.
    EXPECT_NE(std::find_if(data.vendor, data.vendor + data.num_vendor,
                           [](const char* pszName) { return std::strcmp(pszName, "skip-blank-pages") == 0; }),
              data.vendor + data.num_vendor);
    ippDelete(pAttrs);
}

// Copies a job does not say to collate follow the model's stored Collate, read when asked: what
// kvprintconf wrote counts from the next job on.
TEST(IppOptionsTest, CollationDefaultIsTheModelsStoredOne) {
    // The test edits a copy in a temporary folder and redirects only rcPath to it, which leaves
    // the model's stored file untouched for the other tests.
    testing_support::TempDir dir;
    ModelFiles files = LoadModel("kc350");
    const std::string shipped = testing_support::ReadFile(files.rcPath);
    // Stops the test if the shipped text has changed. Otherwise the later find would return npos
    // and replace would throw.
    ASSERT_NE(shipped.find("Collate=OFF\n"), std::string::npos);
    files.rcPath = dir / "kvkc350rc";
    testing_support::WriteFile(files.rcPath, shipped);
    EXPECT_FALSE(CollatedByDefault(files));
    std::string on = shipped;
    on.replace(on.find("Collate=OFF"), 11, "Collate=ON");
    testing_support::WriteFile(files.rcPath, on);
    // The same files object is passed as before, with no reload in between. A value remembered
    // from loading would still say OFF, so this passes only if the file is read at the time of the
    // call.
    EXPECT_TRUE(CollatedByDefault(files));
    // Unreadable stored settings: PAPPL's own default, collated.
    files.rcPath = dir / "missing";
    EXPECT_TRUE(CollatedByDefault(files));
}

// Each sample model is a driver of its own: colour modes and two-sided printing as its
// description and function list say, its own default paper and sources, and only the vendor
// attributes of the settings it has.
TEST(IppOptionsTest, EachSampleModelsDriverDataComesFromItsOwnFiles) {
    // The two rows differ on purpose: kc350 has colour and two-sided printing, km200 is monochrome
    // and one-sided, starts on Letter and has other trays. Anything hard-coded for one model fails
    // on the other.
    struct Case {
        const char* pszModel;
        pappl_color_mode_t colorSupported, colorDefault;
        pappl_sides_t sidesSupported;
        pappl_duplex_t duplex;
        const char* pszMedia;
        std::vector<std::string> sources;
        bool bColorSettings;  // color-matching, red-key ... saturation
        int nPpmColor;
    };
    const pappl_color_mode_t kAllModes = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    const pappl_sides_t kAllSides = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    for (const Case& c : {Case{"kc350", kAllModes, PAPPL_COLOR_MODE_AUTO, kAllSides, PAPPL_DUPLEX_NORMAL, "iso_a4_210x297mm",
                               {"auto", "tray-1", "tray-2", "by-pass-tray", "manual"}, true, 20},
                          Case{"km200", PAPPL_COLOR_MODE_MONOCHROME, PAPPL_COLOR_MODE_MONOCHROME, PAPPL_SIDES_ONE_SIDED,
                               PAPPL_DUPLEX_NONE, "na_letter_8.5x11in", {"auto", "tray-1", "tray-3", "tray-4", "manual"}, false, 0}}) {
        SCOPED_TRACE(c.pszModel);
        const ModelFiles files = LoadModel(c.pszModel);
        pappl_pr_driver_data_t data{};
        ipp_t* pAttrs = nullptr;
        FillDriverData(files, Defaults(files), &data, &pAttrs);
        EXPECT_STREQ(data.make_and_model, files.description.name.c_str());
        EXPECT_EQ(data.color_supported, c.colorSupported);
        EXPECT_EQ(data.color_default, c.colorDefault);
        EXPECT_EQ(data.sides_supported, c.sidesSupported);
        EXPECT_EQ(data.sides_default, PAPPL_SIDES_ONE_SIDED);
        EXPECT_EQ(data.duplex, c.duplex);
        EXPECT_EQ(data.ppm_color, c.nPpmColor);
        EXPECT_STREQ(data.media_default.size_name, c.pszMedia);
        // Builds a vector from the first num_source entries, so the number of sources and their
        // order are compared as well as their names.
        EXPECT_EQ(std::vector<std::string>(data.source, data.source + data.num_source), c.sources);
        // IPP_TAG_ZERO matches an attribute of any type, so this tests presence only. On km200
        // these names must be absent, whereas brightness is expected on both models.
        for (const char* pszName : {"color-matching-supported", "red-key-supported", "saturation-supported", "special-red-supported"}) {
            EXPECT_EQ(ippFindAttribute(pAttrs, pszName, IPP_TAG_ZERO) != nullptr, c.bColorSettings) << pszName;
        }
        EXPECT_NE(ippFindAttribute(pAttrs, "brightness-supported", IPP_TAG_RANGE), nullptr);
        ippDelete(pAttrs);
    }
}

TEST(RasterLinesTest, LinesBecomeRgbRowsOfThePaperWidth) {
    const uint8_t grey[4] = {0, 100, 200, 255};
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    // Room for three RGB pixels. The same buffer serves all three conversions, so bytes a call
    // fails to write keep their value from the previous one and show up in the comparison.
    uint8_t row[9];
    // The first count is the pixels in the input line, the second the pixels in the output row.
    // With a count of 3 the fourth grey value, 255, is not used, and each of the others is
    // repeated for red, green and blue.
    ConvertLine(LineLayout::kGrey, grey, 3, row, 3);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{0, 0, 0, 100, 100, 100, 200, 200, 200}));
    // Inversion is 255 minus the value, so 100 becomes 155. The third output pixel has no input
    // and must become white, 255, not keep the 200 left by the call above.
    ConvertLine(LineLayout::kInvertedGrey, grey, 2, row, 3);  // device black: 0 is white; one pixel filled
    EXPECT_EQ(std::vector<uint8_t>(row, row + 9), (std::vector<uint8_t>{255, 255, 255, 155, 155, 155, 255, 255, 255}));
    ConvertLine(LineLayout::kRgb, rgb, 2, row, 1);  // the right edge cut off
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(RasterLinesTest, PagesThePrinterCannotTakeAreRefused) {
    // A header that is accepted, and the base for the cases below. Its numbers agree with each
    // other: 8 bits for each of three colours is 24 bits per pixel, and 100 pixels of 3 bytes make
    // 300 bytes per line.
    cups_page_header2_t good{};
    good.cupsBitsPerColor = 8;
    good.cupsBitsPerPixel = 24;
    good.cupsColorSpace = CUPS_CSPACE_SRGB;
    good.cupsColorOrder = CUPS_ORDER_CHUNKED;
    good.HWResolution[0] = good.HWResolution[1] = 600;
    good.cupsWidth = 100;
    good.cupsBytesPerLine = 300;
    LineLayout layout;
    std::string error;
    EXPECT_TRUE(LayoutForHeader(good, &layout, &error)) << error;
    EXPECT_EQ(layout, LineLayout::kRgb);
    struct Case {
        std::function<void(cups_page_header2_t*)> spoil;
        const char* pszMessage;
    };
    for (const Case& c : {Case{[](cups_page_header2_t* h) { h->cupsBitsPerColor = 16; }, "bits per color 16"},
                          Case{[](cups_page_header2_t* h) { h->HWResolution[0] = 300; }, "resolution 300"},
                          Case{[](cups_page_header2_t* h) { h->cupsColorSpace = CUPS_CSPACE_CMYK; }, "color space"},
                          Case{[](cups_page_header2_t* h) { h->cupsBytesPerLine = 200; }, "bytes per line 200"},
                          Case{[](cups_page_header2_t* h) { h->cupsWidth = 40000; }, "width 40000"}}) {
        // Each case spoils a single field of a new copy, so the message can be tied to that field.
        // With the width at 40000 the 300 bytes per line no longer fit either, but the error must
        // still name the width.
        cups_page_header2_t header = good;
        c.spoil(&header);
        EXPECT_FALSE(LayoutForHeader(header, &layout, &error));
        EXPECT_NE(error.find(c.pszMessage), std::string::npos) << error;
    }
}

// PrintJob on the tiny model: solid pages in, the printer stream read back with libcups.
class PrintJobTest : public ::testing::Test {
protected:
    // What one job left behind: stream holds the bytes the printer accepted, colours has one
    // letter for each page read back from it, and message is the text from Finish. The flags start
    // out false, so success has to be shown.
    struct Result {
        bool bOk = false;
        std::string message, stream, colours;
        bool bFolderGone = false;
    };

    // Runs one job on kctiny: each letter of pages becomes a solid A4 page, and the resulting
    // printer stream is split and decoded back into letters. An empty cancelled is replaced by one
    // that returns false, because calling an empty std::function throws. Through ppStream the
    // caller's cancel check can watch the stream grow while the job runs.
    Result Print(const JobRequest& request, const std::string& pages, std::function<bool()> cancelled = {},
                 bool bPrinterFails = false, const std::string** ppStream = nullptr) {
        Result result;
        if (ppStream != nullptr) *ppStream = &result.stream;
        const ModelFiles files = LoadModel("kctiny");
        const ModelPaper& paper = *FindPaperByName(files, "A4");
        // Stands in for the printer connection. Returning false reports a failed write, and then
        // nothing is added to the stream.
        PrintJob job([&](const void* p, size_t n) {
            if (bPrinterFails) return false;
            result.stream.append(static_cast<const char*>(p), n);
            return true;
        },
                     [](const std::string&) {}, cancelled ? cancelled : [] { return false; });
        std::string error;
        EXPECT_TRUE(job.Start(files, paper, Defaults(files), request, &error)) << error;
        for (char colour : pages) {
            // Any letter other than R, G or B prints as black.
            const uint32_t rgb = colour == 'R' ? 0xFF0000 : colour == 'G' ? 0x00FF00 : colour == 'B' ? 0x0000FF : 0x000000;
            std::vector<uint8_t> row;
            for (int x = 0; x < paper.nPixelWidth; ++x) row.insert(row.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
            // A refused page or row ends the feeding without failing the test, since cancelled
            // jobs and broken connections get here too. Finish is still called and decides the
            // outcome.
            if (!job.StartPage()) break;
            bool bRows = true;
            for (int y = 0; bRows && y < paper.nPixelHeight; ++y) bRows = job.WriteRow(row.data());
            if (!bRows || !job.EndPage()) break;
        }
        result.bOk = job.Finish(&result.message);
        // The pointer refers to this function's local result, so it is cleared before returning
        // and the caller is not left with a stale address.
        if (ppStream != nullptr) *ppStream = nullptr;
        const testing_support::PrinterStream parts = testing_support::SplitPrinterStream(result.stream);
        std::vector<testing_support::RasterPage> read;
        std::string readError;
        // A stream that does not split or decode leaves colours incomplete and raises no failure
        // here, because the failing-printer test comes this way with an empty stream.
        if (parts.bValid && testing_support::ReadPwgPages(parts.raster, &read, &readError)) {
            for (const auto& page : read) {
                const uint8_t* p = page.pixels.data();
                const bool bGrey = page.nBitsPerPixel == 8;
                // The pages are solid, so the first pixel speaks for the whole page. An 8-bit page
                // has one byte per pixel, which is used for all three channels. White has to be
                // tested before red, since it also has red above 200.
                const int r = p[0], g = bGrey ? p[0] : p[1], b = bGrey ? p[0] : p[2];
                result.colours += r > 200 && g > 200 && b > 200 ? 'W' : r > 200 ? 'R' : g > 200 ? 'G' : b > 200 ? 'B' : 'K';
            }
        }
        struct stat info {};
        // Checked while job is still in scope, so the folder has to be gone once Finish has
        // returned; removal in the destructor would come too late. With no matching names the flag
        // stays true.
        result.bFolderGone = true;
        for (const std::string& name : testing_support::FilesWithPrefix(TempRoot(), "kelvane-job-")) {
            result.bFolderGone = result.bFolderGone && stat((TempRoot() + "/" + name).c_str(), &info) != 0;
        }
        return result;
    }
    // Accepts TMPDIR only when it is an absolute path and otherwise falls back to /tmp. After
    // SetUp this is the test's own folder, the place searched for leftovers.
    static std::string TempRoot() {
        const char* pszTmp = std::getenv("TMPDIR");
        return pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp";
    }
    void SetUp() override {
        // Our own TMPDIR, so leftover job folders of this test are visible and only ours.
        setenv("TMPDIR", m_tmp.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }
    // Constructed before SetUp and destroyed after TearDown, so the folder exists for as long as
    // TMPDIR points to it.
    testing_support::TempDir m_tmp;
};

TEST_F(PrintJobTest, CopiesAreWholeDocumentsOrWholeSheetsInTheAskedOrder) {
    // Two collated two-sided copies of RGB give RGBWRGB: sheets R/G and B/W, then the second copy
    // on a fresh front, with no white after the last page. Uncollated, each sheet is repeated
    // instead: RG, RG, BW, B. With an even page count, as in RG three times, no white is needed.
    struct Case {
        int nCopies;
        bool bCollated, bTwoSided, bReverse;
        const char* pszPages;
        const char* pszExpected;
    };
    // W is the white back that starts the next copy (or, reversed, the odd last page's sheet).
    for (const Case& c : {Case{1, true, false, false, "RGB", "RGB"}, Case{2, true, false, false, "RGB", "RGBRGB"},
                          Case{2, false, false, false, "RGB", "RRGGBB"}, Case{2, true, true, false, "RGB", "RGBWRGB"},
                          Case{2, false, true, false, "RGB", "RGRGBWB"}, Case{3, true, true, false, "RG", "RGRGRG"},
                          Case{2, false, true, false, "R", "RWR"}, Case{1, true, false, true, "RGB", "BGR"},
                          Case{2, false, false, true, "RGB", "BBGGRR"}, Case{1, true, true, true, "RGB", "BWRG"},
                          Case{2, true, true, true, "RGB", "BWRGBWRG"}}) {
        const Result result = Print({.nCopies = c.nCopies, .bCollated = c.bCollated, .bTwoSided = c.bTwoSided, .bReverse = c.bReverse},
                                    c.pszPages);
        EXPECT_TRUE(result.bOk) << result.message;
        // Reversed two-sided output turns round the order of sheets, not of pages: RGB has the
        // sheets R/G and B/W, so BWRG comes out and R still lies on the front of its sheet.
        // Reversed uncollated copies stay together, as in BBGGRR.
        EXPECT_EQ(result.colours, c.pszExpected) << c.nCopies << " copies, collated " << c.bCollated << ", two-sided "
                                                 << c.bTwoSided << ", reverse " << c.bReverse;
        EXPECT_TRUE(result.bFolderGone);
    }
}

TEST_F(PrintJobTest, NamesAndPinReachTheJobHeader) {
    const Result result = Print({.title = "Quarterly \"figures\"", .owner = "alice", .pin = "4321"}, "K");
    ASSERT_TRUE(result.bOk) << result.message;
    const std::string header = testing_support::SplitPrinterStream(result.stream).pjlHeader;
    EXPECT_NE(header.find("@PJL SET HOLD=STORE"), std::string::npos) << header;
    // The line break is part of the expected text, so a PIN with extra characters after 4321 would
    // not match.
    EXPECT_NE(header.find("@PJL SET HOLDKEY=4321\n"), std::string::npos) << header;
    EXPECT_NE(header.find("alice"), std::string::npos) << header;
}

TEST_F(PrintJobTest, CancelEndsTheStreamInOrder) {
    // Cancelled once the printer has the job header: the stream ends whole, with fewer pages.
    // The pages are more than the pipe to printfilter holds, so the job waits for printfilter,
    // and sees the header arrive, before it has handed over every page, however slow
    // printfilter is to start.
    const std::string* pStream = nullptr;
    // With two copies the whole job would be 120 pages, the figure the page count is compared with
    // below.
    const std::string pages(60, 'R');
    // The check captures pStream by reference, because it is still null here and is set inside
    // Print. It begins to answer true as soon as the first bytes have been accepted.
    Result result = Print({.nCopies = 2}, pages, [&] { return pStream != nullptr && !pStream->empty(); }, false, &pStream);
    // Cancelling counts as success: the result is true and only the message tells that the job was
    // cut short.
    EXPECT_TRUE(result.bOk) << result.message;
    EXPECT_NE(result.message.find("Cancelled"), std::string::npos) << result.message;
    const testing_support::PrinterStream parts = testing_support::SplitStreamOfCancelledJob(result.stream);
    ASSERT_TRUE(parts.bValid) << parts.error;
    std::vector<testing_support::RasterPage> read;
    std::string error;
    EXPECT_TRUE(testing_support::ReadPwgPages(parts.raster, &read, &error)) << error;
    EXPECT_LT(read.size(), 2 * pages.size());
    EXPECT_TRUE(result.bFolderGone);

    // Cancelled before printfilter got going: nothing, or a whole stream, reaches the printer.
    result = Print({}, "RGB", [] { return true; });
    EXPECT_TRUE(result.bOk) << result.message;
    // Either outcome is allowed, as it depends on how far printfilter got. What must not happen is
    // a stream that breaks off in the middle.
    EXPECT_TRUE(result.stream.empty() || testing_support::SplitStreamOfCancelledJob(result.stream).bValid);
    EXPECT_TRUE(result.bFolderGone);
}

TEST_F(PrintJobTest, FailingPrinterFailsTheJob) {
    // The sink refuses from the very first write. The job has to report that, and it must remove
    // its folder on this path as well.
    const Result result = Print({}, "RGB", {}, true);
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ(result.message, "The printer connection failed");
    EXPECT_TRUE(result.bFolderGone);
}

// The job's "overrides" as the printer takes them: pages with a colour mode, nothing else.
TEST(IppOptionsTest, ColorOverridesAreReadOrRefusedWithAReason) {
    // Describes one member of the IPP attribute. Zero or null leaves the matching part out, which
    // is how the incomplete overrides are made.
    struct Member {
        int nFirst, nLast;       // pages, or 0 for none
        const char* pszMode;     // print-color-mode, or null for none
        const char* pszOther;    // another member's name, or null
    };
    struct Case {
        const char* pszWhat;
        std::vector<Member> members;
        const char* pszError;    // null when accepted
    };
    const Case cases[] = {
        {"two ranges", {{2, 3, "monochrome", nullptr}, {5, 5, "color", nullptr}}, nullptr},
        {"no pages", {{0, 0, "monochrome", nullptr}}, "need pages and print-color-mode"},
        {"no colour mode", {{1, 2, nullptr, nullptr}}, "need pages and print-color-mode"},
        {"a range backwards", {{3, 2, "monochrome", nullptr}}, "bad page range"},
        {"an unknown colour mode", {{1, 1, "bi-level", nullptr}}, "bi-level is not available"},
        {"media", {{1, 1, "color", "media"}}, "media cannot change from page to page"},
    };
    for (const Case& c : cases) {
        ipp_t* pJob = ippNew();
        ipp_attribute_t* pOverrides = nullptr;
        for (const Member& member : c.members) {
            ipp_t* pOverride = ippNew();
            if (member.nFirst > 0) ippAddRange(pOverride, IPP_TAG_ZERO, "pages", member.nFirst, member.nLast);
            if (member.pszMode != nullptr) ippAddString(pOverride, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "print-color-mode", nullptr, member.pszMode);
            if (member.pszOther != nullptr) ippAddString(pOverride, IPP_TAG_ZERO, IPP_TAG_KEYWORD, member.pszOther, nullptr, "x");
            // The first override creates the attribute; later ones are appended at the index equal
            // to the current count. ippSetCollection takes the address of the pointer because
            // growing the attribute may move it.
            if (pOverrides == nullptr) pOverrides = ippAddCollection(pJob, IPP_TAG_JOB, "overrides", pOverride);
            else ippSetCollection(pJob, &pOverrides, ippGetCount(pOverrides), pOverride);
            // Drops only this code's own reference. libcups counts references to collections, so
            // the one inside pJob remains valid until pJob is deleted.
            ippDelete(pOverride);
        }
        std::vector<ColorOverride> overrides;
        std::string error;
        const bool bRead = ReadColorOverrides(pOverrides, &overrides, &error);
        EXPECT_EQ(bRead, c.pszError == nullptr) << c.pszWhat << ": " << error;
        if (c.pszError != nullptr) {
            EXPECT_NE(error.find(c.pszError), std::string::npos) << c.pszWhat << ": " << error;
        }
        // Frees pOverrides along with the job, so it has to come after ReadColorOverrides and the
        // checks.
        ippDelete(pJob);
    }
    // The last override naming a page decides; pages no override names keep the job's mode.
    const std::vector<ColorOverride> overrides = {{1, 4, PAPPL_COLOR_MODE_MONOCHROME}, {3, 3, PAPPL_COLOR_MODE_COLOR}};
    // Page 2 lies only in 1 to 4 and becomes monochrome. Page 3 lies in both ranges and takes
    // colour from the later entry, and page 5 lies in neither, so the automatic mode passed in
    // comes back.
    EXPECT_EQ(PageColorMode(overrides, 2, PAPPL_COLOR_MODE_AUTO), PAPPL_COLOR_MODE_MONOCHROME);
    EXPECT_EQ(PageColorMode(overrides, 3, PAPPL_COLOR_MODE_AUTO), PAPPL_COLOR_MODE_COLOR);
    EXPECT_EQ(PageColorMode(overrides, 5, PAPPL_COLOR_MODE_AUTO), PAPPL_COLOR_MODE_AUTO);
}

}  // namespace
