/*
 * Starts and ends MPI around a tool's run and lets processes fail together. A session that finds
 * no launcher and is not forced leaves MPI untouched and keeps rank 0 of 1, so callers can query
 * it either way. Errors that all processes can reach go through agree_on_failure; abort is for
 * those that only one process knows of.
 */
#include "solver/linalg/distributed_mpi.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sie::solver {

bool MpiSession::launched_by_mpirun() {
    for (const char* variable : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE"})
        if (std::getenv(variable)) return true;
    return false;
}

namespace {

bool holds(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

// The flag is looked up before MPI_Init_thread receives argc and argv, which it may change.
MpiSession::MpiSession(int& argc, char**& argv, const char* force_flag)
    : MpiSession(argc, argv, holds(argc, argv, force_flag)) {}

MpiSession::MpiSession(int& argc, char**& argv, bool forced) {
    if (!forced && !launched_by_mpirun()) return;
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    active_ = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm node;
    // Groups the processes that can share memory, which is how those on one node are counted; the
    // communicator is needed only for that count.
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node);
    MPI_Comm_size(node, &node_processes_);
    MPI_Comm_free(&node);
}

MpiSession::~MpiSession() {
    if (active_) MPI_Finalize();
}

void MpiSession::abort(int code) const {
    if (active_) MPI_Abort(MPI_COMM_WORLD, code);
    std::exit(code);
}

void agree_on_failure(MPI_Comm comm, bool failed, const std::string& message) {
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // The value size, which no rank has, stands for no failure, so the minimum is the lowest
    // failing rank. If ranks 2 and 5 of 8 fail, first is 2.
    int first = failed ? rank : size;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, comm);
    if (first == size) return;
    int length = rank == first ? static_cast<int>(message.size()) : 0;
    MPI_Bcast(&length, 1, MPI_INT, first, comm);
    std::vector<char> text(message.begin(), message.end());
    // Another failing process has its own message overwritten here, so all throw the same text.
    text.resize(length);
    MPI_Bcast(text.data(), length, MPI_CHAR, first, comm);
    throw std::runtime_error(std::string(text.begin(), text.end()));
}

}  // namespace sie::solver
