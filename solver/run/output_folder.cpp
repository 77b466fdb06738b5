#include "solver/run/output_folder.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

namespace sie::solver {
namespace {

// The temporary files in flight, for the signal handler: it may call only
// async-signal-safe functions, so the paths are kept as C strings in a
// fixed table of atomic slots (empty slots hold nullptr).
constexpr std::size_t kMaxPartialFiles = 64;
std::array<std::atomic<const char*>, kMaxPartialFiles> partial_files{};
// Commits running now; a signal that arrives meanwhile is held back in
// deferred_signal and raised when the last of them ends.
std::atomic<int> commits_running{0};
std::atomic<int> deferred_signal{0};
// The dispositions found at installation, restored before re-raising.
struct sigaction previous_sigint, previous_sigterm;
std::once_flag handlers_installed;

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

extern "C" void remove_partial_files(int signal_number) {
    const int interrupted_errno = errno;  // the interrupted code's, given back on return
    if (commits_running.load() > 0) {
        deferred_signal.store(signal_number);
        errno = interrupted_errno;
        return;
    }
    for (auto& slot : partial_files)
        if (const char* path = slot.load()) unlink(path);
    for (auto& slot : partial_files)  // then the staging folders they were in
        if (const char* path = slot.load()) rmdir(path);
    sigaction(signal_number, signal_number == SIGINT ? &previous_sigint : &previous_sigterm, nullptr);
    raise(signal_number);  // delivered with the previous disposition when this handler returns
    errno = interrupted_errno;
}

// Installs the handler for SIGINT and SIGTERM unless the process ignores
// the signal (as under nohup), once per process.
void install_handlers() {
    std::call_once(handlers_installed, [] {
        struct sigaction action {};
        action.sa_handler = remove_partial_files;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        for (auto [signal_number, previous] : {std::pair{SIGINT, &previous_sigint}, {SIGTERM, &previous_sigterm}}) {
            sigaction(signal_number, nullptr, previous);
            if (previous->sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
        }
    });
}

std::size_t register_partial_file(const char* path) {
    for (std::size_t i = 0; i < partial_files.size(); ++i) {
        const char* empty = nullptr;
        if (partial_files[i].compare_exchange_strong(empty, path)) return i;
    }
    throw OutputError("more than " + std::to_string(kMaxPartialFiles) + " output files at once");
}

// Writes the whole text to a new file and syncs it; returns 0 or errno.
int write_synced(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const char* at = text.data();
    std::size_t left = text.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!error && fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    return error;
}

void sync_folder(const std::filesystem::path& folder) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

// Swaps two paths in one step; false when the file system cannot.
bool exchange(const std::filesystem::path& a, const std::filesystem::path& b, int& error) {
#ifdef RENAME_EXCHANGE
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    error = errno;
#else
    error = ENOSYS;
#endif
    return false;
}

// Whether the folder can be swapped whole: a real folder (not a link), not
// the working directory or above it, holding only files the tools write.
bool swappable(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_symlink(folder, ec)) return false;
    const std::filesystem::path here = std::filesystem::weakly_canonical(std::filesystem::current_path(ec), ec);
    const std::filesystem::path there = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    const auto [a, b] = std::mismatch(there.begin(), there.end(), here.begin(), here.end());
    if (a == there.end()) return false;  // the working directory is inside
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec) || e.is_symlink(ec) || !OutputFolder::tool_file_name(name)) return false;
    }
    return !ec;
}

}  // namespace

bool OutputFolder::tool_file_name(const std::string& name) {
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    auto ends = [&](const char* p) {
        const std::size_t n = std::strlen(p);
        return name.size() >= n && name.compare(name.size() - n, n, p) == 0;
    };
    if (name == "summary.json" || name == "currents.vtu" || name == "currents.pos") return true;
    if (starts("s-parameters.")) {
        const std::string ext = name.substr(13);
        if (ext == "csv" || ext == "svg") return true;
        return ext.size() >= 3 && ext.front() == 's' && ext.back() == 'p' &&
               ext.find_first_not_of("0123456789", 1) == ext.size() - 1;
    }
    if (starts("rcs") && (ends(".csv") || ends(".svg"))) return true;
    if ((starts("monostatic") || starts("frequency")) && ends(".svg")) return true;
    // sie-antenna's
    for (const char* n : {"sweep.csv", "pattern-cuts.csv", "pattern-grid.csv", "pattern-cuts.svg", "pattern-polar.svg",
                          "gain-s11.svg"})
        if (name == n) return true;
    return false;
}

struct OutputFolder::Pending {
    std::string name, partial, final_path;
    std::size_t slot = 0;
};

OutputFolder::OutputFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    const std::string shown = folder_.string();
    if (shown.empty()) throw OutputError("the output folder is empty; expected a folder name");
    std::error_code ec;
    if (std::filesystem::exists(folder_, ec) && !std::filesystem::is_directory(folder_, ec))
        throw OutputError("the output folder " + shown + " is a file; expected a folder");
    std::filesystem::create_directories(folder_, ec);
    if (ec) throw OutputError("cannot create the output folder " + shown + ": " + ec.message());
    lock_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ < 0) throw OutputError("cannot open the output folder " + shown + ": " + error_text(errno));
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(lock_fd_);
        lock_fd_ = -1;
        if (error == EWOULDBLOCK)
            throw OutputError("the output folder " + shown +
                              " is in use by another run; expected one run per folder at a time (another -o)");
        throw OutputError("cannot lock the output folder " + shown + ": " + error_text(error));
    }
    const std::string probe = (folder_ / (".write-check." + std::to_string(getpid()))).string();
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        close(lock_fd_);
        lock_fd_ = -1;
        throw OutputError("cannot write into the output folder " + shown + ": " + error_text(errno));
    }
    close(fd);
    unlink(probe.c_str());
    install_handlers();
    // The sibling that will hold the run's files, when the folder can be
    // swapped whole.
    const std::filesystem::path absolute = std::filesystem::absolute(folder_, ec).lexically_normal();
    std::filesystem::path base = absolute;
    if (base.filename().empty()) base = base.parent_path();
    if (!ec && !base.filename().empty() && base.has_parent_path() && base != base.root_path() && swappable(folder_)) {
        // Built by appends: GCC 12 at -O3 misreads "." + string as an
        // overlapping copy (-Wrestrict).
        std::string name = ".";
        name.append(base.filename().string()).append(".").append(std::to_string(getpid())).append(".new");
        const std::filesystem::path sibling = base.parent_path() / name;
        std::filesystem::remove_all(sibling, ec);  // left by a killed run of this process id
        if (mkdir(sibling.c_str(), 0777) == 0) {
            staging_ = sibling;
            staging_text_ = sibling.string();
            staging_slot_ = register_partial_file(staging_text_.c_str());
        }
    }
}

OutputFolder::~OutputFolder() {
    if (!committed_) discard();
    if (!staging_.empty()) {
        rmdir(staging_.c_str());
        partial_files[staging_slot_].store(nullptr);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

void OutputFolder::write(const std::string& name, const std::string& text) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw OutputError("output file name '" + name + "'; expected a plain file name");
    if (committed_) throw OutputError(folder_.string() + ": the files were committed already");
    Pending* p = nullptr;
    for (auto& q : pending_)
        if (q->name == name) p = q.get();
    if (!p) {
        auto fresh = std::make_unique<Pending>();
        fresh->name = name;
        fresh->final_path = (folder_ / name).string();
        fresh->partial = staging_.empty()
                             ? (folder_ / ("." + name + "." + std::to_string(getpid()) + ".part")).string()
                             : (staging_ / name).string();
        fresh->slot = register_partial_file(fresh->partial.c_str());
        pending_.push_back(std::move(fresh));
        p = pending_.back().get();
    }
    if (const int error = write_synced(p->partial, text)) {
        unlink(p->partial.c_str());
        throw OutputError("cannot write " + p->final_path + ": " + error_text(error));
    }
}

std::vector<std::string> OutputFolder::commit() {
    if (committed_) throw OutputError(folder_.string() + ": the files were committed already");
    sigset_t held, before;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &before);
    commits_running.fetch_add(1);

    std::vector<std::string> paths;
    std::string failure;
    if (!staging_.empty() && swappable(folder_))
        commit_by_exchange(paths, failure);
    else
        commit_in_place(paths, failure);
    if (failure.empty()) {
        committed_ = true;
        pending_.clear();
    }

    const bool last = commits_running.fetch_sub(1) == 1;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (last)
        if (const int signal_number = deferred_signal.exchange(0)) raise(signal_number);
    if (!failure.empty()) throw OutputError(failure);
    return paths;
}

// Each file renamed into the folder, then the tools' files of an earlier
// run that this one did not write removed.
void OutputFolder::commit_in_place(std::vector<std::string>& paths, std::string& failure) {
    std::set<std::string> written;
    for (const auto& p : pending_) {
        if (std::rename(p->partial.c_str(), p->final_path.c_str()) != 0) {
            failure = "cannot rename " + p->partial + " to " + p->final_path + ": " + error_text(errno);
            return;
        }
        partial_files[p->slot].store(nullptr);
        paths.push_back(p->final_path);
        written.insert(p->name);
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
        const std::string name = e.path().filename().string();
        if (!written.count(name) && tool_file_name(name) && e.is_regular_file(ec)) unlink(e.path().c_str());
    }
    sync_folder(folder_);
}

// The sibling swapped with the folder in one step; the old files, now in
// the sibling, removed with it.
void OutputFolder::commit_by_exchange(std::vector<std::string>& paths, std::string& failure) {
    sync_folder(staging_);
    int error = 0;
    if (!exchange(staging_, folder_, error)) {
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
            failure = "cannot swap " + staging_.string() + " with " + folder_.string() + ": " + error_text(error);
            return;
        }
        // No exchange here: the old folder aside, the new one in its place.
        const std::filesystem::path aside = staging_.string() + ".old";
        if (std::rename(folder_.c_str(), aside.c_str()) != 0) {
            failure = "cannot rename " + folder_.string() + " to " + aside.string() + ": " + error_text(errno);
            return;
        }
        if (std::rename(staging_.c_str(), folder_.c_str()) != 0) {
            failure = "cannot rename " + staging_.string() + " to " + folder_.string() + ": " + error_text(errno);
            std::rename(aside.c_str(), folder_.c_str());
            return;
        }
        std::rename(aside.c_str(), staging_.c_str());
    }
    for (const auto& p : pending_) {
        partial_files[p->slot].store(nullptr);
        paths.push_back(p->final_path);
    }
    // The sibling now holds the earlier run's files (the tools' alone).
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staging_, ec))
        if (tool_file_name(e.path().filename().string())) unlink(e.path().c_str());
    rmdir(staging_.c_str());
    partial_files[staging_slot_].store(nullptr);
    staging_.clear();
    std::filesystem::path parent = std::filesystem::absolute(folder_, ec).lexically_normal();
    if (parent.filename().empty()) parent = parent.parent_path();
    sync_folder(parent.parent_path());
}

void OutputFolder::discard() {
    for (const auto& p : pending_) {
        unlink(p->partial.c_str());
        partial_files[p->slot].store(nullptr);
    }
    pending_.clear();
}

}  // namespace sie::solver
