// The files of one run, written into an output folder all or nothing, one
// run at a time.
//
// The folder is created, locked and checked for writing when the set is
// made, before any work starts; a second run on a folder that another run
// holds is refused with one line. The run's files are written into a fresh
// sibling folder (".<name>.<pid>.new") and synced; commit() swaps it with
// the old folder in one step (renameat2 with RENAME_EXCHANGE; two renames
// where the file system has no exchange) and removes the old one, so that
// the folder holds the files of exactly one run: none of an earlier run's
// files stays beside them (an s2p beside a new s4p, a plot the new run did
// not draw). A folder that holds files the tools do not write (or is a
// symbolic link, the working directory or where no sibling can be made) is
// updated in place instead: each file under a temporary name in the folder,
// renamed into place on commit, and then the tools' files of an earlier run
// that this run did not write are removed; the lock keeps other runs out
// meanwhile.
//
// SIGINT and SIGTERM are held back during the commit. A run that fails (an
// exception, a write error such as a full disk) or is interrupted by SIGINT
// or SIGTERM before the commit removes its temporary files and leaves the
// folder's previous files whole.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sie::solver {

// A fault of the output folder: one line naming the path and the cause.
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class OutputFolder {
  public:
    // Creates the folder (and its parents) when missing and checks that a
    // file can be created in it. Throws OutputError otherwise.
    explicit OutputFolder(std::filesystem::path folder);
    // Removes the temporary files unless committed.
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Writes `text` as the file `name` (a plain file name, no folders) under
    // its temporary name. Throws OutputError on a write error, removing
    // that temporary file.
    void write(const std::string& name, const std::string& text);

    // Renames every written file into place; returns their final paths in
    // the order written. Throws OutputError when a rename fails.
    std::vector<std::string> commit();

    const std::filesystem::path& path() const { return folder_; }

    // Whether `name` is a file one of the tools writes (s-parameters.*,
    // summary.json, rcs*.csv, *.svg plots of the tools' naming, currents.*,
    // sie-antenna's sweep.csv, pattern-*.csv/.svg and gain-s11.svg).
    static bool tool_file_name(const std::string& name);

  private:
    struct Pending;
    void discard();
    void commit_in_place(std::vector<std::string>& paths, std::string& failure);
    void commit_by_exchange(std::vector<std::string>& paths, std::string& failure);

    std::filesystem::path folder_;
    std::filesystem::path staging_;  // the sibling folder of the run's files; empty: in place
    std::string staging_text_;       // its path, for the signal handler
    std::size_t staging_slot_ = 0;
    int lock_fd_ = -1;
    std::vector<std::unique_ptr<Pending>> pending_;
    bool committed_ = false;
};

}  // namespace sie::solver
