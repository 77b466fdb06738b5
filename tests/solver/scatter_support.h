// Helpers of the solver's tests: scratch folders, files, running commands
// (Gmsh, sie-scatter) and capturing what they print.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sie::solver::test {

// A fresh folder under the test's temporary directory, removed at the end.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sie-scatter-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

inline void write_lines(const std::string& path, const std::vector<std::string>& lines, std::size_t count) {
    std::ofstream out(path);
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) out << lines[i] << '\n';
}

struct CommandResult {
    int exit_code = -1;
    std::string out, err;
};

// Runs a shell command (or a list of them) with its output captured in the
// scratch folder.
inline CommandResult run(const ScratchDir& dir, const std::string& command) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const int status = std::system(("{ " + command + "\n} > '" + out + "' 2> '" + err + "' < /dev/null").c_str());
    CommandResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

inline bool have_gmsh() { return std::system("command -v gmsh > /dev/null 2>&1") == 0; }

// A sphere of radius 1 meshed by Gmsh's OpenCASCADE kernel with the given
// element size, written in format "msh22" or "msh41". `physical` is the
// physical group of the surface (0: none).
inline std::string gmsh_sphere(const ScratchDir& dir, const std::string& format, double size, int physical = 1,
                               const std::string& name = "sphere") {
    const std::string geo = dir.file(name + ".geo"), msh = dir.file(name + "-" + format + ".msh");
    std::ostringstream g;
    g << "SetFactory(\"OpenCASCADE\");\nSphere(1) = {0, 0, 0, 1.0};\n"
      << "Mesh.MeshSizeMin = " << size << ";\nMesh.MeshSizeMax = " << size << ";\n";
    if (physical > 0) g << "Physical Surface(" << physical << ") = {1};\n";
    write_text(geo, g.str());
    const CommandResult r = run(dir, "gmsh -2 -format " + format + " '" + geo + "' -o '" + msh + "'");
    if (r.exit_code != 0) throw std::runtime_error("gmsh failed: " + r.out + r.err);
    return msh;
}

}  // namespace sie::solver::test
