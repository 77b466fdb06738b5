// The output folder: files appear only when all are complete; a failed,
// interrupted or unwritable run leaves the previous files whole and no
// temporary files behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "scatter_support.h"
#include "solver/run/output_folder.h"

namespace {

using namespace sie::solver;
using namespace sie::solver::test;
namespace fs = std::filesystem;

// Every file of a folder with its contents.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = read_text(e.path().string());
    return out;
}

const std::map<std::string, std::string> kPreviousRun = {{"rcs.csv", "old table\n"},
                                                         {"summary.json", "{\"old\": 1}\n"}};

// A folder holding the files of a previous run.
fs::path previous_run(const ScratchDir& dir) {
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    for (const auto& [name, text] : kPreviousRun) write_text((out / name).string(), text);
    return out;
}

// Runs `body` in a child process; returns its wait status.
template <class Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(OutputFolder, FilesAppearTogetherOnCommit) {
    ScratchDir dir;
    const fs::path out = dir.path() / "a" / "b";
    OutputFolder folder(out);
    EXPECT_TRUE(fs::is_directory(out));
    folder.write("rcs.csv", "table\n");
    folder.write("summary.json", "{}\n");
    folder.write("rcs.csv", "table, written again\n");
    for (const auto& [name, text] : contents(out)) {
        EXPECT_EQ(name[0], '.') << name << " is visible before the commit";
    }
    const std::vector<std::string> paths = folder.commit();
    EXPECT_EQ(paths, (std::vector<std::string>{(out / "rcs.csv").string(), (out / "summary.json").string()}));
    EXPECT_EQ(contents(out),
              (std::map<std::string, std::string>{{"rcs.csv", "table, written again\n"}, {"summary.json", "{}\n"}}));
}

TEST(OutputFolder, UnusableFoldersAreRefusedAtOnce) {
    ScratchDir dir;
    write_text(dir.file("plain"), "x");
    struct Case {
        fs::path folder;
        const char* fragment;
    };
    for (const Case& c : {Case{dir.path() / "plain", "is a file"}, Case{dir.path() / "plain" / "sub", "cannot create"},
                          Case{"", "expected a folder name"}}) {
        try {
            OutputFolder folder(c.folder);
            ADD_FAILURE() << c.folder << " accepted";
        } catch (const OutputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
    OutputFolder folder(dir.path());
    for (const char* name : {"", "..", "sub/rcs.csv"}) EXPECT_THROW(folder.write(name, "x"), OutputError) << name;
}

TEST(OutputFolder, WithoutCommitThePreviousFilesStay) {
    ScratchDir dir;
    const fs::path out = previous_run(dir);
    {
        OutputFolder folder(out);
        folder.write("rcs.csv", "new table\n");
        folder.write("rcs.svg", "<svg/>\n");
    }  // a fault before the commit
    EXPECT_EQ(contents(out), kPreviousRun);
}

// A write that fails (the file-size limit stands in for a full disk: the
// same write error, EFBIG instead of ENOSPC, for any user).
TEST(OutputFolder, AWriteErrorKeepsThePreviousFiles) {
    ScratchDir dir;
    const fs::path out = previous_run(dir);
    const int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        try {
            OutputFolder folder(out);
            folder.write("summary.json", "{\"new\": 1}\n");
            folder.write("rcs.csv", std::string(100000, 'x'));
            folder.commit();
        } catch (const OutputError& e) {
            const bool names_it = std::string(e.what()).find("cannot write " + (out / "rcs.csv").string() + ": ") == 0;
            _exit(names_it ? 3 : 4);
        }
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(contents(out), kPreviousRun);
}

// A full disk: a 64 kB tmpfs (mounting needs root; skipped otherwise).
TEST(OutputFolder, AFullDiskKeepsThePreviousFiles) {
    ScratchDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    if (geteuid() != 0 || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    const fs::path out = disk / "out";
    fs::create_directories(out);
    for (const auto& [name, text] : kPreviousRun) write_text((out / name).string(), text);
    std::string message;
    try {
        OutputFolder folder(out);
        folder.write("summary.json", "{\"new\": 1}\n");
        folder.write("rcs.csv", std::string(1 << 20, 'x'));
        folder.commit();
    } catch (const OutputError& e) {
        message = e.what();
    }
    const auto after = contents(out);
    umount(disk.c_str());
    EXPECT_EQ(message, "cannot write " + (out / "rcs.csv").string() + ": No space left on device");
    EXPECT_EQ(after, kPreviousRun);
}

class Interrupted : public ::testing::TestWithParam<int> {};

// SIGINT or SIGTERM after some files were written: the process ends by
// the signal, its temporary files are gone and the previous files stay.
TEST_P(Interrupted, PartialFilesAreRemoved) {
    ScratchDir dir;
    const fs::path out = previous_run(dir);
    const int signal_number = GetParam();
    const int status = in_child([&] {
        OutputFolder folder(out);
        folder.write("rcs.csv", "new table\n");
        folder.write("rcs.svg", "<svg/>\n");
        kill(getpid(), signal_number);
        _exit(5);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(contents(out), kPreviousRun);
}

// A signal held back while the files are renamed ends the process after
// the commit, with the new files all in place.
TEST_P(Interrupted, ASignalAfterTheCommitFindsTheNewFilesWhole) {
    ScratchDir dir;
    const fs::path out = previous_run(dir);
    const int signal_number = GetParam();
    const int status = in_child([&] {
        OutputFolder folder(out);
        folder.write("rcs.csv", "new table\n");
        folder.write("summary.json", "{\"new\": 1}\n");
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
        kill(getpid(), signal_number);  // pending through the commit
        folder.commit();
        pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        _exit(5);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(contents(out),
              (std::map<std::string, std::string>{{"rcs.csv", "new table\n"}, {"summary.json", "{\"new\": 1}\n"}}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "sigint" : "sigterm"); });

}  // namespace

namespace {

using namespace sie::solver;
using namespace sie::solver::test;
namespace fs = std::filesystem;

std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_text(e.path().string());
    return out;
}

// A second run that writes other names (an s4p after an s2p, no polar
// plot) leaves none of the first run's files beside its own, and no
// staging folder beside the output folder.
TEST(OutputFolderRuns, ASecondRunLeavesNoneOfTheFirstRunsFiles) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    for (const auto& names : {std::vector<std::string>{"s-parameters.s2p", "summary.json", "rcs-phi-0-polar.svg"},
                              std::vector<std::string>{"s-parameters.s4p", "summary.json"}}) {
        OutputFolder folder(out);
        for (const std::string& n : names) folder.write(n, n + " of this run\n");
        folder.commit();
    }
    EXPECT_EQ(files_of(out), (std::map<std::string, std::string>{{"s-parameters.s4p", "s-parameters.s4p of this run\n"},
                                                                  {"summary.json", "summary.json of this run\n"}}));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"out"}) << "left beside the output folder";
}

// A folder that holds a file of the user's own keeps it; the tools' files
// of the earlier run go.
TEST(OutputFolderRuns, AUsersOwnFileStaysAndTheToolsStaleFilesGo) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    write_text((out / "notes.txt").string(), "mine\n");
    write_text((out / "s-parameters.s2p").string(), "old\n");
    OutputFolder folder(out);
    folder.write("s-parameters.s3p", "new\n");
    folder.commit();
    EXPECT_EQ(files_of(out),
              (std::map<std::string, std::string>{{"notes.txt", "mine\n"}, {"s-parameters.s3p", "new\n"}}));
}

// While one run holds the folder a second is refused at once, in one line.
TEST(OutputFolderRuns, ASecondConcurrentRunIsRefused) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    OutputFolder first(out);
    try {
        OutputFolder second(out);
        ADD_FAILURE() << "a second run was let in";
    } catch (const OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "the output folder " + out.string() +
                                             " is in use by another run; expected one run per folder at a time "
                                             "(another -o)");
    }
    first.write("summary.json", "{}\n");
    first.commit();
}

}  // namespace
