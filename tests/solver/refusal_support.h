// The tools' refusals of what a first run gets wrong: the malformed input
// files, and the run of a table of command lines, each of which must end
// in one line and nothing written.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scatter_support.h"

namespace sie::solver::test {

// In `dir`: empty.msh (no bytes), v3.msh (MSH 3.0), lines.msh (line
// elements alone), folder.msh (a folder) and plain (a file, not a folder).
inline void write_malformed_inputs(const ScratchDir& dir) {
    write_text(dir.file("empty.msh"), "");
    write_text(dir.file("v3.msh"), "$MeshFormat\n3.0 0 8\n$EndMeshFormat\n");
    write_text(dir.file("lines.msh"), "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n2\n1 0 0 0\n2 1 0 0\n"
                                      "$EndNodes\n$Elements\n1\n1 1 2 1 1 1 2\n$EndElements\n");
    std::filesystem::create_directory(dir.file("folder.msh"));
    write_text(dir.file("plain"), "x");
}

struct Refusal {
    std::string args;
    int exit_code;
    std::string expect;  // part of the error line
};

// Runs `tool` (its executable; `name` its name in the error line) with each
// case's arguments and --threads 2: the case's exit code, one line on
// standard error starting "<name>: error: " and holding `expect`, nothing
// on standard output, and no folder dir/out.
inline void expect_refusals(const ScratchDir& dir, const std::string& tool, const std::string& name,
                            const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.file("out"));
        const CommandResult r = run(dir, "ulimit -t 60; '" + tool + "' " + c.args + " --threads 2");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.rfind(name + ": error: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args << ": " << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.args;
    }
}

}  // namespace sie::solver::test
