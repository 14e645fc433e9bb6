// The built kvprintconf, run under kvprintconf_<model> names against model folders of its own and
// against the sample models.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/sample_models.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;

// The function list of the test model.
const char* const kFunctionList =
    "# test model\n"
    "[General]\n"
    "MediaType={Glossy}\n"
    "[SelectionItem]\n"
    "MediaType={Plain,Thin,Thick}\n"
    "PageSize={A4,Letter,Postcard,KvA4_B}\n"
    "KVMonoColor={Auto,Mono}\n"
    "Collate={OFF,ON}\n"
    "Copies={\"1~999\"}\n"
    "Brightness={\"20~-20\"}\n";

// Input that differs from the canonical form in every way the rewrite has to cope with: a comment,
// spaces around the section and its name, a tab, blanks around values, a key the tool does not
// know and keys out of order. SetUp stores it as the rc file, so a test that compares with it
// proves that the tool wrote nothing.
const char* const kMessyRc =
    "# settings\n"
    "  [ kvtest ]\n"
    "\tMediaType = Thick\n"
    "Unknown=1\n"
    "Copies=  12 \n"
    "PageSize=KvA4_B\n"
    "Brightness=-7\n";

// What kMessyRc must become when -copies 12 is applied. Four values come from the input
// (MediaType, PageSize, Copies, Brightness), the other eighteen keys are filled with defaults, and
// Unknown=1 and the comment are gone. The order of the keys is part of the expectation, since the
// texts are compared whole.
const char* const kCanonicalRc =
    "[kvtest]\n"
    "MediaType=Thick\nPageSize=KvA4_B\nInputSlot=AutoSelect\nKVResolution=Normal\nCopies=12\nCollate=OFF\n"
    "KVReverse=OFF\nKVMonoColor=Auto\nKVColorMatching=Auto\nKVGray=OFF\nKVEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\n"
    "KVImproveOutput=OFF\nBrightness=-7\nContrast=0\nRedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\nKVDuplex=None\n"
    "KVSkipBlank=OFF\nLanguage=us\n";

// Gives each test a model folder of its own under the test prefix. The tool learns its model from
// the name it is run under, so a unique model name is enough to keep tests that run at the same
// time from touching each other's files.
class PrintconfTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // At most 24 characters of the test's name plus at most 4 digits make 28, which stays
        // within the 31 characters the tool accepts for a model name. The process id keeps two
        // runs of the same test apart. Tests whose names share their first 24 characters would
        // share a folder if one process ran them at once.
        model = model.substr(0, 24) + std::to_string(getpid() % 10000);
        // The layout the tool expects: <prefix>/<model>/bin/inf holds both the function list and
        // the rc file.
        folder = std::string(KV_TEST_MODEL_PREFIX) + "/" + model + "/bin/inf";
        std::filesystem::create_directories(folder);
        WriteFile(FunctionList(), kFunctionList);
        WriteFile(Rc(), kMessyRc);
    }
    // Removes the whole model folder and not just bin/inf, because InstalledLink and the linked rc
    // test put files above it.
    void TearDown() override { std::filesystem::remove_all(std::string(KV_TEST_MODEL_PREFIX) + "/" + model); }

    std::string FunctionList() const { return folder + "/kv" + model + "func"; }
    std::string Rc() const { return folder + "/kv" + model + "rc"; }

    // The last argument is the name the tool sees itself run under, not the program that is
    // started. Nothing has to exist at that /usr/bin path; the usage text repeats it as the
    // invocation.
    ProcessResult Run(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
        return RunProcess(KVPRINTCONF_TEST_BINARY, args, options, "/usr/bin/kvprintconf_" + model);
    }

    // Runs a failing command and checks that the rc file stayed as it was.
    void ExpectFailure(const std::vector<std::string>& args, int nStatus, const std::string& err) {
        const ProcessResult result = Run(args);
        EXPECT_EQ(result.nExitStatus, nStatus);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.out, "");
        // The comparison is with the text SetUp wrote, so a test that has changed the rc file
        // cannot use this helper.
        EXPECT_EQ(ReadFile(Rc()), kMessyRc);
        // A backup left behind would show that the tool had begun to save before it found the
        // error.
        EXPECT_FALSE(FileExists(Rc() + ".old"));
    }

    // The tool installed as <prefix>/<model>/bin/kvprintconf_<model>, a path every user may run.
    std::string InstalledLink() {
        // The folder above bin/inf is bin, so TearDown removes the link with the model.
        const std::string link = folder + "/../kvprintconf_" + model;
        // Tests may ask for the link more than once; the second symlink call would fail because
        // the name is taken.
        if (!FileExists(link)) symlink(KVPRINTCONF_TEST_BINARY, link.c_str());
        return link;
    }

    std::string model;
    // Path of bin/inf without a slash at its end; the expected error messages and the strace
    // search rely on that form.
    std::string folder;
};

// Runs the tool with its standard output on a pipe whose reading end is already closed, with
// SIGPIPE at its default or ignored; returns how it ended and its standard error.
ProcessResult RunIntoClosedPipe(const std::string& program, const std::vector<std::string>& args, bool bIgnoreSigpipe) {
    TempDir dir;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    // Closed before the fork, so that neither process holds a reading end. If the child kept one
    // open, its writes would go into the pipe and succeed.
    close(pipeFds[0]);
    const pid_t nPid = fork();
    if (nPid == 0) {
        // Standard error goes to a file, so the parent can wait for the child first and read the
        // text afterwards without a second pipe.
        const int nErrFd = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(pipeFds[1], 1);
        dup2(nErrFd, 2);
        // Both dispositions survive execv, so the tool starts with exactly this one. Ignored, a
        // write to the pipe fails with EPIPE; at the default, the signal ends the process.
        signal(SIGPIPE, bIgnoreSigpipe ? SIG_IGN : SIG_DFL);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the flushing of buffers
        // the child inherited from the test process, which would otherwise print the test's
        // pending output twice.
        _exit(127);
    }
    close(pipeFds[1]);
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
    ProcessResult result;
    // A process ended by a signal has no exit status, so it gets -1 here and its signal number in
    // nSignal; one that exited has 0 there.
    result.nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    result.nSignal = WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0;
    result.err = ReadFile(dir / "err");
    return result;
}

TEST_F(PrintconfTest, UsageMatchesTheGoldenText) {
    // The usage text takes its model and paths from the section name of the rc file, so the
    // section has to be the model for the golden text to fit.
    WriteFile(Rc(), "[" + model + "]\n");
    const ProcessResult result = Run({});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err, "");
    std::string golden = ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/golden/usage.txt");
    // The golden file has placeholders where the text depends on the run: the two paths, the model
    // and the invocation name.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"@FUNC@", FunctionList()},
                                   {"@RC@", Rc()}, {"@MODEL@", model}, {"@INVOCATION@", "/usr/bin/kvprintconf_" + model}}) {
        // The search starts again from the beginning after each replacement. That ends only
        // because no replacement text contains the placeholder it stands in for.
        for (size_t nPos = golden.find(from); nPos != std::string::npos; nPos = golden.find(from)) golden.replace(nPos, from.size(), to);
    }
    EXPECT_EQ(result.out, golden);
}

TEST_F(PrintconfTest, UsageUsesTheRcFilesPrinterName) {
    const ProcessResult result = Run({});
    // The tool has read the files of the test's model, yet it prints paths built from [kvtest]:
    // the name goes in twice, as the folder and after the "kv" of the file name.
    EXPECT_NE(result.out.find("function list : " + std::string(KV_TEST_MODEL_PREFIX) + "/kvtest/bin/inf/kvkvtestfunc\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("Usage on kvtest:\n"), std::string::npos);
}

TEST_F(PrintconfTest, RewritesAMessyRcFileInCanonicalFormWithMode0644) {
    // The value given equals the one already in the file, so every difference in the result comes
    // from the rewriting. With umask 0 the mode must come from the tool itself; under the usual
    // 022 a file created with 0666 would end up as 0644 too.
    const ProcessResult result = Run({"-copies", "12"}, {.shellPrefix = "umask 0;"});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(Rc()), kCanonicalRc);
    EXPECT_EQ(FileMode(Rc()), 0644);
    EXPECT_FALSE(FileExists(Rc() + ".old"));
    // The prefix ends in a dot, so it leaves out the rc file itself and finds anything with a
    // suffix added to that name.
    EXPECT_EQ(FilesWithPrefix(folder, "kv" + model + "rc.").size(), 0u);  // no temporary file left
}

TEST_F(PrintconfTest, AppliesPairsInOrderWithChecks) {
    // -md appears twice and the later Thin must win over Plain. The value -20 starts with a dash
    // but follows an option, so it is read as its value; it is also the lower end of a range the
    // function list writes backwards, as 20~-20. 999 is the upper end of the range for copies.
    const ProcessResult result = Run({"-md", "Plain", "-pt", "Postcard", "-corm", "Mono", "-brit", "-20", "-md", "Thin",
                                      "-sb", "ON", "-copies", "999"});
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    const std::string rc = ReadFile(Rc());
    for (const char* pszLine : {"MediaType=Thin\n", "PageSize=Postcard\n", "KVMonoColor=Mono\n", "Brightness=-20\n",
                                "KVSkipBlank=ON\n", "Copies=999\n"}) {
        // The key is looked for anywhere in the file, since the order of the lines is checked by
        // the canonical text elsewhere.
        EXPECT_NE(rc.find(pszLine), std::string::npos) << pszLine;
    }
}

TEST_F(PrintconfTest, RcFileOptionReadsAndWritesThatFile) {
    WriteFile(folder + "/other", "[other]\nKVDuplex=DuplexTumble\n");
    // No setting follows, so the run only reads the named file and writes it back in full; the
    // duplex value it held must survive.
    const ProcessResult result = Run({"-rcfile", folder + "/other"});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    const std::string rc = ReadFile(folder + "/other");
    // The eight characters are "[other]" and its line end: the section name is kept from the file
    // that was read, not taken from the model.
    EXPECT_EQ(rc.substr(0, 8), "[other]\n");
    EXPECT_NE(rc.find("KVDuplex=DuplexTumble\n"), std::string::npos);
    // The model's own rc file must be left alone once another one is named.
    EXPECT_EQ(ReadFile(Rc()), kMessyRc);
}

TEST_F(PrintconfTest, ConsecutiveRcFilePairsAreAllSkippedAndTheLastWins) {
    WriteFile(folder + "/a", "[a]\n");
    WriteFile(folder + "/b", "[b]\n");
    const ProcessResult result = Run({"-rcfile", folder + "/a", "-rcfile", folder + "/b", "-copies", "3"});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    // Still without any settings, so the first file was not even rewritten in canonical form.
    EXPECT_EQ(ReadFile(folder + "/a"), "[a]\n");
    EXPECT_NE(ReadFile(folder + "/b").find("Copies=3\n"), std::string::npos);
}

TEST_F(PrintconfTest, FailuresLeaveTheRcFileUntouched) {
    // An option without a value is reported without naming it, unlike the pairs below.
    ExpectFailure({"-md"}, 2, "Error: invalid option !!\n");
    // The complete pair in front of the lone option is not saved either; an odd number of
    // arguments fails the whole command.
    ExpectFailure({"-md", "Plain", "-copies"}, 2, "Error: invalid option !!\n");
    // -copies 2 is valid and comes first, but a later bad pair must keep it from reaching the
    // file.
    ExpectFailure({"-copies", "2", "-xx", "1"}, 2, "Error: -xx 1 :invalid option !!\n");
    // Choices are compared with regard to case: Plain is in the list, plain is not.
    ExpectFailure({"-md", "plain"}, 2, "Error: -md plain :invalid option !!\n");
    // Glossy stands under [General] and not under [SelectionItem], which gives code 11 instead of
    // the code 2 for a value such as plain.
    ExpectFailure({"-copies", "2", "-md", "Glossy"}, 11, "Error: -md Glossy :prohibited item is selected !!\n");
    // The function list has no InputSlot line at all, and the answer is the same code 11.
    ExpectFailure({"-inslot", "Tray1"}, 11, "Error: -inslot Tray1 :prohibited item is selected !!\n");
    ExpectFailure({"-copies", "0"}, 12, "Error: -copies 0 :out of setting range !!\n");
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, which lies inside 1~999 and would
    // be accepted.
    ExpectFailure({"-copies", "4294967297"}, 12, "Error: -copies 4294967297 :out of setting range !!\n");
    // The function list gives no range for Contrast, so 5 is outside it; zero is tested separately
    // below.
    ExpectFailure({"-cont", "5"}, 12, "Error: -cont 5 :out of setting range !!\n");
    // An option's name in the place of a value is taken as the value and refused as an unknown
    // choice.
    ExpectFailure({"-md", "-md"}, 2, "Error: -md -md :invalid option !!\n");
}

TEST_F(PrintconfTest, ValuesWithinAnAbsentRangeAreOnlyZero) {
    EXPECT_EQ(Run({"-cont", "0"}).nExitStatus, 0);
}

TEST_F(PrintconfTest, UnreadableFilesComeBeforeArgumentErrors) {
    std::remove(Rc().c_str());
    const ProcessResult noRc = Run({});
    EXPECT_EQ(noRc.nExitStatus, 1);
    EXPECT_EQ(noRc.err, "Error: " + Rc() + " :cannot open file !!\n");
    EXPECT_EQ(noRc.out, "");
    // The lone -md would give code 2 with a readable rc file; code 1 shows that the file is opened
    // first.
    EXPECT_EQ(Run({"-md"}).nExitStatus, 1);

    // A setting in front of the first section makes the printer name invalid. The same bad
    // argument is passed again, and code 5 must win over code 2.
    WriteFile(Rc(), "Copies=1\n[x]\n");
    const ProcessResult badSection = Run({"-md"});
    EXPECT_EQ(badSection.nExitStatus, 5);
    EXPECT_EQ(badSection.err, "Error: invalid printer name at rc-file !!\n");

    // The rc file still has its bad section, so code 1 for the function list shows that this file
    // is checked before the printer name.
    std::remove(FunctionList().c_str());
    const ProcessResult noList = Run({});
    EXPECT_EQ(noList.nExitStatus, 1);
    EXPECT_EQ(noList.err, "Error: " + FunctionList() + " :cannot open file !!\n");
}

TEST_F(PrintconfTest, InvocationNamesAndModelNames) {
    // A name without the "kvprintconf_" marker names no model. This message goes to standard
    // output, although the exit status is 1.
    const ProcessResult noPrinter = RunProcess(KVPRINTCONF_TEST_BINARY, {}, {}, "/usr/bin/kvprintconf");
    EXPECT_EQ(noPrinter.nExitStatus, 1);
    EXPECT_EQ(noPrinter.out, "No printer!\n");

    // An empty model name looks in <prefix>//bin/inf/ for "kvfunc".
    const ProcessResult empty = RunProcess(KVPRINTCONF_TEST_BINARY, {}, {}, "kvprintconf_");
    EXPECT_EQ(empty.nExitStatus, 1);
    EXPECT_EQ(empty.err, "Error: " + std::string(KV_TEST_MODEL_PREFIX) + "//bin/inf/kvfunc :cannot open file !!\n");

    // The first marker counts; the folder in front does not.
    const ProcessResult nested = RunProcess(KVPRINTCONF_TEST_BINARY, {}, {}, "/opt/kvprintconf_a/kvprintconf_b");
    EXPECT_EQ(nested.nExitStatus, 1);
    // All that follows the first marker, "a/kvprintconf_b", is the model name, slash included, and
    // it is put into the path twice.
    EXPECT_EQ(nested.err, "Error: " + std::string(KV_TEST_MODEL_PREFIX) +
                              "/a/kvprintconf_b/bin/inf/kva/kvprintconf_bfunc :cannot open file !!\n");

    // One character more than the longest name allowed.
    const std::string longName(32, 'm');
    const ProcessResult tooLong = RunProcess(KVPRINTCONF_TEST_BINARY, {}, {}, "kvprintconf_" + longName);
    EXPECT_EQ(tooLong.nExitStatus, 1);
    EXPECT_EQ(tooLong.err, "Error: " + longName + " :model name longer than 31 characters !!\n");
}

TEST_F(PrintconfTest, InstalledAsASymbolicLinkPerModel) {
    TempDir bin;
    const std::string link = bin / ("kvprintconf_" + model);
    // Here the model comes from the name of a real link, as after an installation, and not from a
    // name handed over by the test helper.
    ASSERT_EQ(symlink(KVPRINTCONF_TEST_BINARY, link.c_str()), 0);
    const ProcessResult result = RunProcess(link, {"-copies", "5"});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_NE(ReadFile(Rc()).find("Copies=5\n"), std::string::npos);
}

TEST_F(PrintconfTest, OverlongRcFilePathIsRefused) {
    // The last part alone is longer than the limit, whatever the length of the folder. The file
    // does not exist, so the message also shows that the length is checked before the file is
    // opened.
    const std::string path = folder + "/" + std::string(1100, 'r');
    const ProcessResult result = Run({"-rcfile", path});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.err, "Error: the rc file path is longer than 1019 characters !!\n");
}

// A file size limit of 0 makes a write to a regular file raise SIGXFSZ, which would kill the tool.
// With the signal ignored, a setting the tool inherits from the shell, the write fails with an
// error the tool can handle.
TEST_F(PrintconfTest, FullDiskKeepsTheOldSettings) {
    // No byte may be written to any file: the new content cannot be stored.
    const ProcessResult result = Run({"-copies", "7"}, {.shellPrefix = "ulimit -f 0; trap '' XFSZ;"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.err, "Error: " + Rc() + " :cannot open file !!\n");
    EXPECT_EQ(ReadFile(Rc()), kMessyRc);
    EXPECT_FALSE(FileExists(Rc() + ".old"));
    EXPECT_EQ(FilesWithPrefix(folder, "kv" + model + "rc.").size(), 0u);
}

TEST_F(PrintconfTest, BackupThatCannotBeMadeIsCodeOne) {
    // A folder in the backup's place can be neither removed nor replaced.
    ASSERT_EQ(mkdir((Rc() + ".old").c_str(), 0700), 0);
    const ProcessResult result = Run({"-copies", "7"});
    EXPECT_EQ(result.nExitStatus, 1);
    // The message names the backup, and the rc file below is unchanged: the backup has to succeed
    // before the settings are replaced.
    EXPECT_EQ(result.err, "Error: " + Rc() + ".old :cannot open file !!\n");
    EXPECT_EQ(ReadFile(Rc()), kMessyRc);
    rmdir((Rc() + ".old").c_str());
}

TEST_F(PrintconfTest, SectionNameDifferentFromTheModelIsKept) {
    WriteFile(Rc(), "[Another Name]\n");
    ASSERT_EQ(Run({"-copies", "1"}).nExitStatus, 0);
    // Fourteen characters are "[AnotherName]" and its line end. The blank inside the name is
    // dropped, while the name itself is not replaced by the model's.
    EXPECT_EQ(ReadFile(Rc()).substr(0, 14), "[AnotherName]\n");
}

TEST_F(PrintconfTest, LinkedRcFileRewritesItsTargetAndKeepsTheLink) {
    // A package links the model's rc file to a configuration file elsewhere (a relative link here).
    const std::string etc = std::string(KV_TEST_MODEL_PREFIX) + "/" + model + "/etc";
    std::filesystem::create_directories(etc);
    const std::string target = etc + "/kvtest.conf";
    WriteFile(target, kMessyRc);
    std::remove(Rc().c_str());
    // The link is resolved from the folder it lies in: two steps up from bin/inf is the model
    // folder, which holds etc.
    ASSERT_EQ(symlink("../../etc/kvtest.conf", Rc().c_str()), 0);

    const ProcessResult result = Run({"-copies", "12"});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_EQ(ReadFile(target), kCanonicalRc);
    std::error_code error;
    // A rename onto the link's own path would have put a plain file in its place and left the
    // target with the old settings.
    EXPECT_TRUE(std::filesystem::is_symlink(Rc(), error));
    EXPECT_EQ(std::filesystem::read_symlink(Rc(), error), "../../etc/kvtest.conf");
    EXPECT_EQ(FilesWithPrefix(etc, "kvtest.conf.").size(), 0u);  // neither backup nor temporary left
    EXPECT_EQ(FilesWithPrefix(folder, "kv" + model + "rc.").size(), 0u);

    // The backup is made beside the target, so that is where a failure to make it shows.
    ASSERT_EQ(mkdir((target + ".old").c_str(), 0700), 0);
    const ProcessResult blocked = Run({"-copies", "7"});
    EXPECT_EQ(blocked.nExitStatus, 1);
    EXPECT_EQ(blocked.err, "Error: " + target + ".old :cannot open file !!\n");
    // The target still holds the 12 copies of the first run, not the 7 of the blocked one.
    EXPECT_EQ(ReadFile(target), kCanonicalRc);
    EXPECT_TRUE(std::filesystem::is_symlink(Rc(), error));
}

TEST_F(PrintconfTest, FolderIsSyncedAfterTheRename) {
    TempDir trace;
    // LeakSanitizer cannot work under ptrace; the sanitizer builds run the traced tool without it.
    const char* pszAsanOptions = std::getenv("ASAN_OPTIONS");
    // Added after the options already set, because the last setting of an option counts. With no
    // options set, the text merely starts with a colon.
    const std::string asanOptions = std::string(pszAsanOptions != nullptr ? pszAsanOptions : "") + ":detect_leaks=0";
    // strace starts the program by its path, so no other name can be handed over; the installed
    // link supplies the model instead.
    const ProcessResult result = RunProcess("/usr/bin/strace", {"-f", "-o", trace / "calls", "-e", "trace=openat,fsync,rename",
                                                                InstalledLink(), "-copies", "3"},
                                            {.env = {{"ASAN_OPTIONS", asanOptions}}});
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    const std::string calls = ReadFile(trace / "calls");
    const size_t nRename = calls.find("rename(");
    ASSERT_NE(nRename, std::string::npos) << calls;
    // After the rename: the folder opened as a folder, then that descriptor synced.
    const std::string open = "openat(AT_FDCWD, \"" + folder + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = ";
    // The search starts at the rename, so a folder opened earlier does not count.
    const size_t nOpen = calls.find(open, nRename);
    ASSERT_NE(nOpen, std::string::npos) << calls;
    // The text between "= " and the end of the line is the descriptor that openat returned: a line
    // ending in "= 5" gives "5".
    const std::string fd = calls.substr(nOpen + open.size(), calls.find('\n', nOpen) - nOpen - open.size());
    EXPECT_NE(calls.find("fsync(" + fd + ")", nOpen), std::string::npos) << calls;
}

TEST_F(PrintconfTest, UserWithoutWriteRightsIsToldTheyNeedAdministratorRights) {
    // Root passes any permission check, so as root the tool runs without the capabilities that
    // let it (not as another user: the build tree may lie in root's home, closed to others).
    std::vector<std::string> command{InstalledLink(), "-copies", "3"};
    // Without these two capabilities in the bounding set, root is held to the permission bits like
    // any other user. The options go in front of the tool's path, and "--" ends them.
    if (geteuid() == 0) command.insert(command.begin(), {"--bounding-set", "-dac_override,-dac_read_search", "--"});
    // Read and search rights stay, so both files can still be read and the failure comes from
    // writing into the folder.
    chmod(folder.c_str(), 0555);
    const ProcessResult result =
        geteuid() == 0 ? RunProcess("/usr/bin/setpriv", command) : RunProcess(command[0], {command.begin() + 1, command.end()});
    // Put back before any check, so that TearDown can empty the folder even when a check fails.
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(result.nExitStatus, 1);
    // The backup is the first thing written, so its name is in the message. The advice follows
    // only for missing rights; a folder blocking the backup gives the first line alone.
    EXPECT_EQ(result.err, "Error: " + Rc() + ".old :cannot open file !!\n"
                          "Changing the printer settings needs administrator rights: this user may not write to " +
                              folder + ". Run the command as root, for example with sudo.\n");
    EXPECT_EQ(ReadFile(Rc()), kMessyRc);
    EXPECT_EQ(FilesWithPrefix(folder, "kv" + model + "rc.").size(), 0u);
}

TEST_F(PrintconfTest, UsageThatStandardOutputDoesNotTakeIsAFailure) {
    // Writes to /dev/full fail with ENOSPC. Output may be buffered, so the tool has to notice an
    // error that shows up only when the buffer is flushed.
    const ProcessResult full = Run({}, {.shellPrefix = "exec >/dev/full;"});
    EXPECT_EQ(full.nExitStatus, 1);
    EXPECT_EQ(full.err, "Error: standard output :cannot write (No space left on device) !!\n");

    const ProcessResult ignored = RunIntoClosedPipe(InstalledLink(), {}, true);
    EXPECT_EQ(ignored.nExitStatus, 1);
    EXPECT_EQ(ignored.err, "Error: standard output :cannot write (Broken pipe) !!\n");
    const ProcessResult killed = RunIntoClosedPipe(InstalledLink(), {}, false);
    // With the default disposition the signal ends the tool before it can report anything, so
    // there is no message to check.
    EXPECT_EQ(killed.nSignal, SIGPIPE);

    // The "No printer!" message takes another way out of the tool, and its output has to be
    // checked too.
    const ProcessResult noPrinter = RunProcess(KVPRINTCONF_TEST_BINARY, {}, {.shellPrefix = "exec >/dev/full;"}, "kvprintconf");
    EXPECT_EQ(noPrinter.nExitStatus, 1);
    EXPECT_EQ(noPrinter.err, "Error: standard output :cannot write (No space left on device) !!\n");
}

// The sample models as installed (the build lays their files out under the test prefix): each
// one's tool names its own files and takes the choices and ranges of its own function list.
// Accepted values go to a copy of the model's rc file (-rcfile), so the laid-out model stays
// as the build made it; refused ones must leave that copy as it was. The choices of each model
// are its row of SampleModels() (tests/support/sample_models.h).
// The value line a switch writes: "-corm FullColor" stores "KVMonoColor=FullColor".
std::string RcLine(const std::string& option, const std::string& value) {
    // An option used in SampleModels() needs an entry here; at() throws for one that is missing,
    // which fails the test instead of comparing with an empty key.
    static const std::map<std::string, std::string> kNames = {
        {"-corm", "KVMonoColor"}, {"-duplex", "KVDuplex"}, {"-inslot", "InputSlot"}, {"-pt", "PageSize"},
        {"-md", "MediaType"},    {"-cm", "KVColorMatching"}, {"-red", "RedKey"}, {"-satu", "Saturation"},
        {"-copies", "Copies"},   {"-ts", "TonerSaveMode"}, {"-brit", "Brightness"}};
    return kNames.at(option) + "=" + value + "\n";
}

TEST(SampleModelTest, EachModelsToolTakesItsOwnChoicesAndRefusesTheOthers) {
    // Compares the folders on disk with the table, so a model added without a row is noticed
    // instead of being left untested.
    EXPECT_EQ(ModelFolders(KV_MODEL_SOURCE_DIR), SampleModelNames())
        << "every folder under model/ needs a row in SampleModels() (tests/support/sample_models.h)";

    for (const SampleModel& sample : SampleModels()) {
        const std::string model = sample.pszModel;
        SCOPED_TRACE(model);
        const std::string inf = std::string(KV_TEST_MODEL_PREFIX) + "/" + model + "/bin/inf";
        const std::string shipped = ReadFile(std::string(KV_MODEL_SOURCE_DIR) + "/" + model + "/kv" + model + "rc");
        // The rest of the loop compares with the source text, so it makes sense only if the
        // laid-out file starts out the same.
        ASSERT_EQ(ReadFile(inf + "/kv" + model + "rc"), shipped);
        TempDir bin;
        const std::string tool = bin / ("kvprintconf_" + model);
        ASSERT_EQ(symlink(KVPRINTCONF_TEST_BINARY, tool.c_str()), 0);

        const ProcessResult usage = RunProcess(tool, {});
        EXPECT_EQ(usage.nExitStatus, 0) << usage.err;
        // rfind with position 0 can match only at the start, so this tests that the output begins
        // with the text. As the printed names come from the rc file's section, it also shows that
        // each shipped rc file names its own model.
        EXPECT_EQ(usage.out.rfind("function list : " + inf + "/kv" + model + "func\nresource file : " + inf + "/kv" + model +
                                      "rc\n\nUsage on " + model + ":\n" + tool + " <[option command] [setting]>...\n",
                                  0),
                  0u)
            << usage.out;

        for (const auto& [option, value] : sample.accepted) {
            const std::string copy = bin / "rc";
            // Written anew for each pair, so no value depends on the one tried before it.
            WriteFile(copy, shipped);
            const ProcessResult result = RunProcess(tool, {"-rcfile", copy, option, value});
            EXPECT_EQ(result.nExitStatus, 0) << option << " " << value << ": " << result.err;
            // The line end in front ties the match to the start of a line, so a longer key with
            // the same ending cannot pass for this one.
            EXPECT_NE(ReadFile(copy).find("\n" + RcLine(option, value)), std::string::npos) << option << " " << value;
        }
        for (const auto& [option, value, nStatus] : sample.refused) {
            const std::string copy = bin / "rc";
            WriteFile(copy, shipped);
            const ProcessResult result = RunProcess(tool, {"-rcfile", copy, option, value});
            EXPECT_EQ(result.nExitStatus, nStatus) << option << " " << value;
            // Only two texts are known here: 11 for a prohibited item, and the range text for
            // every other status, so a refused row is expected to carry 11 or 12.
            EXPECT_EQ(result.err, "Error: " + option + " " + value +
                                      (nStatus == 11 ? " :prohibited item is selected !!\n" : " :out of setting range !!\n"));
            EXPECT_EQ(ReadFile(copy), shipped) << option << " " << value;
        }
        // After all the runs with -rcfile, the model's own settings must be as they were shipped.
        EXPECT_EQ(ReadFile(inf + "/kv" + model + "rc"), shipped);
    }
}

}  // namespace
