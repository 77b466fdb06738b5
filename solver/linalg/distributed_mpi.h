// MPI for the lifetime of a tool: started when the tool was launched by
// mpirun (or asked for), with the world's rank and size, the processes
// sharing this node, and agreement of all processes on a failure so that
// an error on some of them ends the whole job with one message instead of
// a hang.
#pragma once

#include <mpi.h>

#include <string>

namespace sie::solver {

class MpiSession {
  public:
    // Starts MPI (threads funnelled: only the main thread calls MPI) when
    // the environment shows an MPI launcher or `argv` holds `force_flag`;
    // otherwise the session stays inactive and the tool runs on its own.
    MpiSession(int& argc, char**& argv, const char* force_flag);
    // The same, MPI started under a launcher or when `forced`.
    MpiSession(int& argc, char**& argv, bool forced);
    ~MpiSession();
    MpiSession(const MpiSession&) = delete;
    MpiSession& operator=(const MpiSession&) = delete;

    bool active() const { return active_; }
    int rank() const { return rank_; }
    int size() const { return size_; }
    bool root() const { return rank_ == 0; }
    // Processes of the world on this node (1 when inactive).
    int node_processes() const { return node_processes_; }

    // True when an MPI launcher (Open MPI, PMIx, PMI) started this process.
    static bool launched_by_mpirun();

    // Ends the whole job at once with `code` (for failures that other
    // processes cannot know of, which would leave them waiting).
    [[noreturn]] void abort(int code) const;

  private:
    bool active_ = false;
    int rank_ = 0, size_ = 1, node_processes_ = 1;
};

// Collective: when `failed` on any process, throws std::runtime_error on
// every process with the message of the first failing one.
void agree_on_failure(MPI_Comm comm, bool failed, const std::string& message);

}  // namespace sie::solver
