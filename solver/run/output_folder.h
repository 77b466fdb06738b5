// The files of one run, written into an output folder all or nothing.
//
// The folder is created and checked for writing when the set is made,
// before any work starts. Every file is written under a temporary name in
// the same folder (".<name>.<pid>.part") and synced; commit() renames them
// all into place once every file is complete, with SIGINT and SIGTERM held
// back during the renames. A run that fails (an exception, a write error
// such as a full disk) or is interrupted by SIGINT or SIGTERM before the
// commit removes its temporary files and leaves the folder's previous files
// whole: the folder holds the files of one run, never a mix.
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

  private:
    struct Pending;
    void discard();

    std::filesystem::path folder_;
    std::vector<std::unique_ptr<Pending>> pending_;
    bool committed_ = false;
};

}  // namespace sie::solver
