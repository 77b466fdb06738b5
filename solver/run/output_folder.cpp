#include "solver/run/output_folder.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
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
    if (commits_running.load() > 0) {
        deferred_signal.store(signal_number);
        return;
    }
    for (auto& slot : partial_files)
        if (const char* path = slot.load()) unlink(path);
    sigaction(signal_number, signal_number == SIGINT ? &previous_sigint : &previous_sigterm, nullptr);
    raise(signal_number);  // delivered with the previous disposition when this handler returns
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

}  // namespace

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
    const std::string probe = (folder_ / (".write-check." + std::to_string(getpid()))).string();
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw OutputError("cannot write into the output folder " + shown + ": " + error_text(errno));
    close(fd);
    unlink(probe.c_str());
    install_handlers();
}

OutputFolder::~OutputFolder() {
    if (!committed_) discard();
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
        fresh->partial = (folder_ / ("." + name + "." + std::to_string(getpid()) + ".part")).string();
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
    for (const auto& p : pending_) {
        if (std::rename(p->partial.c_str(), p->final_path.c_str()) != 0) {
            failure = "cannot rename " + p->partial + " to " + p->final_path + ": " + error_text(errno);
            break;
        }
        partial_files[p->slot].store(nullptr);
        paths.push_back(p->final_path);
    }
    if (failure.empty()) {
        committed_ = true;
        pending_.clear();
        const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }

    const bool last = commits_running.fetch_sub(1) == 1;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (last)
        if (const int signal_number = deferred_signal.exchange(0)) raise(signal_number);
    if (!failure.empty()) throw OutputError(failure);
    return paths;
}

void OutputFolder::discard() {
    for (const auto& p : pending_) {
        unlink(p->partial.c_str());
        partial_files[p->slot].store(nullptr);
    }
    pending_.clear();
}

}  // namespace sie::solver
