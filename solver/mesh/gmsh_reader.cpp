#include "solver/mesh/gmsh_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "solver/run/excerpt.h"

namespace sie::solver {
namespace {

// Longest line read; a longer one is refused without being read whole.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// Largest node, element, entity or physical tag, and largest count: the
// range of a 32-bit signed integer, which the solver's indices use.
constexpr long kMaxTag = std::numeric_limits<std::int32_t>::max();
// The UTF-8 byte-order mark some editors put at the start of a file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Lines of the file, split into whitespace-separated words, with the
// number of the current line for messages.
class LineSource {
  public:
    explicit LineSource(const std::string& path) : path_(path) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            throw MeshError(path + ": is a folder; expected a Gmsh .msh file");
        in_.open(path, std::ios::binary);
        if (!in_) throw MeshError(path + ": cannot open the file; expected a readable Gmsh .msh file");
    }

    // The next line that holds anything; false at the end of the file.
    bool next() {
        std::string text;
        while (read_line(text)) {
            ++number_;
            if (number_ == 1 && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
            if (!text.empty() && text.back() == '\r') text.pop_back();
            words_.clear();
            std::istringstream ss(text);
            for (std::string w; ss >> w;) words_.push_back(w);
            if (!words_.empty()) {
                text_ = text;
                return true;
            }
        }
        ++number_;
        at_end_ = true;
        words_.clear();
        text_.clear();
        return false;
    }

    // The next line, which must exist: `expected` says what should be there.
    void need(const std::string& expected) {
        if (!next()) fail("the file ends here", expected);
    }

    const std::vector<std::string>& words() const { return words_; }
    std::size_t size() const { return words_.size(); }
    const std::string& word(std::size_t i) const { return words_[i]; }

    [[noreturn]] void fail(const std::string& found, const std::string& expected) const {
        throw MeshError(path_ + ":" + std::to_string(number_) + ": " + found + "; expected " + expected);
    }
    [[noreturn]] void fail_here(const std::string& expected) const {
        fail(at_end_ ? "the file ends here" : "found '" + shortened() + "'", expected);
    }

    // A tag (node, element, entity or physical group) in 0..kMaxTag.
    long tag(std::size_t i, const std::string& expected) const {
        const long v = integer(i, expected);
        if (v < 0 || v > kMaxTag)
            fail("tag " + std::to_string(v) + ", outside 0 to " + std::to_string(kMaxTag),
                 expected + " with a tag in 32-bit range");
        return v;
    }

    // A count of lines to come ("nodes", "elements", ...): not negative and
    // in 32-bit range. Nothing is sized by it: the lines are read one by
    // one, and a count the file does not back ends where the file does.
    long announced(std::size_t i, const std::string& expected, const std::string& items) const {
        const long v = integer(i, expected);
        if (v < 0) fail_here(expected);
        if (v > kMaxTag)
            fail(std::to_string(v) + " " + items + " announced, more than 32-bit range allows",
                 "at most " + std::to_string(kMaxTag));
        return v;
    }

    long integer(std::size_t i, const std::string& expected) const {
        long v = 0;
        if (i >= words_.size()) fail_here(expected);
        const std::string& w = words_[i];
        auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || p != w.data() + w.size()) fail_here(expected);
        return v;
    }
    double real(std::size_t i, const std::string& expected) const {
        double v = 0.0;
        if (i >= words_.size()) fail_here(expected);
        const std::string& w = words_[i];
        auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || p != w.data() + w.size() || !std::isfinite(v)) fail_here(expected);
        return v;
    }
    // Exactly `n` words on the line.
    void count(std::size_t n, const std::string& expected) const {
        if (words_.size() != n) fail_here(expected);
    }
    long number() const { return number_; }
    const std::string& path() const { return path_; }

  private:
    std::string shortened() const { return escaped_excerpt(text_); }

    // Reads up to the next line end (or the end of the file) into `text`;
    // false at the end of the file. A line longer than kMaxLineBytes is
    // refused as soon as that many bytes have been read.
    bool read_line(std::string& text) {
        text.clear();
        std::streambuf* buffer = in_.rdbuf();
        for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
            if (c == '\n') return true;
            text.push_back(static_cast<char>(c));
            if (text.size() > kMaxLineBytes) {
                ++number_;
                throw MeshError(path_ + ":" + std::to_string(number_) + ": a line longer than " +
                                std::to_string(kMaxLineBytes >> 20) + " MiB, starting '" + escaped_excerpt(text) +
                                "'; expected a Gmsh .msh text file");
            }
        }
        return !text.empty();
    }

    std::string path_;
    std::ifstream in_;
    long number_ = 0;
    bool at_end_ = false;
    std::vector<std::string> words_;
    std::string text_;
};

// Element types of the MSH format: 15 point, 1/8/26/27/28 lines of order
// 1..5 (skipped); 2 the three-node triangle (kept). Every other type is a
// surface element of another kind or a volume element.
bool is_point_or_line(long type) {
    return type == 15 || type == 1 || type == 8 || type == 26 || type == 27 || type == 28;
}
constexpr long kTriangle3 = 2;

std::string unsupported_type(long type) {
    return "element type " + std::to_string(type);
}
const std::string kElementKinds = "3-node triangles (type 2), points or lines";

class Reader {
  public:
    explicit Reader(const std::string& path) : in_(path) { out_.source = path; }

    SurfaceMesh read() {
        if (!in_.next() || in_.word(0) != "$MeshFormat") in_.fail_here("$MeshFormat (a Gmsh .msh file)");
        in_.need("the format line 'version file-type data-size'");
        in_.count(3, "the format line 'version file-type data-size'");
        const std::string& version = in_.word(0);
        if (version != "2.2" && version != "4.1")
            in_.fail("MSH version '" + escaped_excerpt(version) + "'", "version 2.2 or 4.1 (gmsh -format msh22 or msh41)");
        version4_ = version == "4.1";
        if (in_.integer(1, "file-type 0 (ASCII)") != 0) in_.fail("a binary file", "an ASCII file (file-type 0)");
        end_section("$EndMeshFormat");

        bool have_nodes = false, have_elements = false;
        while (in_.next()) {
            const std::string name = in_.word(0);
            if (name.empty() || name[0] != '$') in_.fail_here("a section header such as $Nodes");
            if (name == "$Entities" && version4_) {
                read_entities();
            } else if (name == "$Nodes") {
                if (have_nodes) in_.fail("a second $Nodes section", "one $Nodes section");
                version4_ ? read_nodes_4() : read_nodes_2();
                have_nodes = true;
            } else if (name == "$Elements") {
                if (!have_nodes) in_.fail("$Elements before $Nodes", "the $Nodes section first");
                if (have_elements) in_.fail("a second $Elements section", "one $Elements section");
                version4_ ? read_elements_4() : read_elements_2();
                have_elements = true;
            } else {
                skip_section(name);
            }
        }
        if (!have_nodes) in_.fail("the file ends without nodes", "a $Nodes section");
        if (!have_elements) in_.fail("the file ends without elements", "an $Elements section");
        if (out_.mesh.triangles.empty())
            in_.fail("the file holds no triangles", "a surface mesh of 3-node triangles (gmsh -2)");
        return std::move(out_);
    }

  private:
    void end_section(const std::string& end) {
        in_.need(end);
        if (in_.size() != 1 || in_.word(0) != end) in_.fail_here(end);
    }

    void skip_section(const std::string& name) {
        const std::string end = "$End" + name.substr(1);
        while (true) {
            if (!in_.next()) in_.fail("the file ends inside " + escaped_excerpt(name), escaped_excerpt(end));
            if (in_.word(0) == end) return;
        }
    }

    // $Entities (4.1): counts of points, curves, surfaces, volumes, then one
    // line per entity. Only the physical tags of the surfaces are kept.
    void read_entities() {
        const std::string header = "the entity counts 'points curves surfaces volumes'";
        in_.need(header);
        in_.count(4, header);
        long counts[4];
        for (int d = 0; d < 4; ++d) counts[d] = in_.announced(d, header, "entities");
        for (int d = 0; d < 4; ++d) {
            const std::string what = d == 0 ? "a point entity 'tag x y z physicals...'"
                                             : "an entity line 'tag box(6) physicals... boundary...'";
            for (long e = 0; e < counts[d]; ++e) {
                in_.need(what);
                const long tag = in_.tag(0, what);
                const std::size_t physical_at = d == 0 ? 4 : 7;
                for (std::size_t i = 1; i < physical_at; ++i) in_.real(i, what);
                const long physicals = in_.integer(physical_at, what);
                if (physicals < 0 || in_.size() < physical_at + 1 + physicals) in_.fail_here(what);
                if (d == 2 && physicals > 0)
                    surface_physical_[tag] = static_cast<int>(in_.tag(physical_at + 1, what));
            }
        }
        end_section("$EndEntities");
    }

    // The first line of a 4.1 section, 'blocks <items> min-tag max-tag':
    // the number of blocks (named `blocks_name` in a fault), then the items
    // announced in all.
    std::pair<long, long> block_section_header(const std::string& items, const std::string& blocks_name) {
        const std::string header = "'blocks " + items + " min-tag max-tag'";
        in_.need(header);
        in_.count(4, header);
        const long blocks = in_.announced(0, header, blocks_name);
        const long total = in_.announced(1, header, items);
        return {blocks, total};
    }

    // The items read in a 4.1 section's blocks against those announced,
    // then its end line.
    void end_block_section(long read, long total, const std::string& items, const char* end) {
        if (read != total)
            in_.fail(std::to_string(read) + " " + items + " in the blocks", std::to_string(total) + " as announced");
        end_section(end);
    }

    void add_node(long tag, double x, double y, double z) {
        auto [it, inserted] = node_index_.emplace(tag, static_cast<int>(out_.mesh.nodes.size()));
        if (!inserted) in_.fail("node " + std::to_string(tag) + " a second time", "each node tag once");
        out_.mesh.nodes.push_back({x, y, z});
        out_.node_tag.push_back(tag);
    }

    void read_nodes_2() {
        const std::string header = "the number of nodes";
        in_.need(header);
        in_.count(1, header);
        const long n = in_.announced(0, header, "nodes");
        const std::string what =
            "a node line 'tag x y z' (" + std::to_string(n) + " announced on line " + std::to_string(in_.number()) + ")";
        for (long i = 0; i < n; ++i) {
            in_.need(what);
            in_.count(4, what);
            add_node(in_.tag(0, what), in_.real(1, what), in_.real(2, what), in_.real(3, what));
        }
        end_section("$EndNodes");
    }

    // $Nodes (4.1): 'blocks nodes min-tag max-tag', then per block
    // 'entity-dim entity-tag parametric count', the count tags, then the
    // count coordinate lines 'x y z' (followed by u, v for parametric nodes
    // on curves and surfaces).
    void read_nodes_4() {
        const auto [blocks, total] = block_section_header("nodes", "node blocks");
        long read = 0;
        for (long b = 0; b < blocks; ++b) {
            const std::string block = "a node block 'entity-dim entity-tag parametric count'";
            in_.need(block);
            in_.count(4, block);
            const long dim = in_.integer(0, block), parametric = in_.integer(2, block);
            if (dim < 0 || dim > 3 || (parametric != 0 && parametric != 1)) in_.fail_here(block);
            const long count = in_.announced(3, block, "nodes");
            std::vector<long> tags;  // grows as the tags arrive
            for (long i = 0; i < count; ++i) {
                in_.need("a node tag");
                in_.count(1, "one node tag per line");
                tags.push_back(in_.tag(0, "a node tag"));
            }
            const std::size_t words = 3 + (parametric ? static_cast<std::size_t>(dim) : 0);
            const std::string what = parametric ? "node coordinates 'x y z' and " + std::to_string(dim) +
                                                      " parametric coordinate(s)"
                                                : "node coordinates 'x y z'";
            for (long i = 0; i < count; ++i) {
                in_.need(what);
                in_.count(words, what);
                add_node(tags[i], in_.real(0, what), in_.real(1, what), in_.real(2, what));
            }
            read += count;
        }
        end_block_section(read, total, "nodes", "$EndNodes");
    }

    int node(long tag) {
        auto it = node_index_.find(tag);
        if (it == node_index_.end()) in_.fail("node " + std::to_string(tag) + ", which is not defined", "a node of $Nodes");
        return it->second;
    }

    void add_triangle(long a, long b, long c, int region) {
        out_.mesh.triangles.push_back({node(a), node(b), node(c)});
        out_.mesh.region.push_back(region);
        out_.line.push_back(static_cast<int>(in_.number()));
    }

    // $Elements (2.2): 'count', then per element
    // 'tag type tag-count tags... nodes...'; the first tag is the physical
    // group (0: none).
    void read_elements_2() {
        const std::string header = "the number of elements";
        in_.need(header);
        in_.count(1, header);
        const long n = in_.announced(0, header, "elements");
        const std::string what = "an element line 'tag type tag-count tags... nodes...' (" + std::to_string(n) +
                                 " announced on line " + std::to_string(in_.number()) + ")";
        for (long i = 0; i < n; ++i) {
            in_.need(what);
            if (in_.size() < 3) in_.fail_here(what);
            in_.tag(0, what);
            const long type = in_.integer(1, what), tags = in_.integer(2, what);
            if (tags < 0) in_.fail_here(what);
            if (is_point_or_line(type)) continue;
            if (type != kTriangle3) in_.fail(unsupported_type(type), kElementKinds);
            const std::size_t first_node = 3 + static_cast<std::size_t>(tags);
            in_.count(first_node + 3, "a triangle with " + std::to_string(tags) + " tag(s) and three nodes");
            const long physical = tags > 0 ? in_.tag(3, what) : 0;
            add_triangle(in_.integer(first_node, what), in_.integer(first_node + 1, what),
                         in_.integer(first_node + 2, what), physical > 0 ? static_cast<int>(physical) : 1);
        }
        end_section("$EndElements");
    }

    // $Elements (4.1): 'blocks elements min-tag max-tag', then per block
    // 'entity-dim entity-tag type count' and count lines 'tag nodes...'.
    void read_elements_4() {
        const auto [blocks, total] = block_section_header("elements", "element blocks");
        long read = 0;
        for (long b = 0; b < blocks; ++b) {
            const std::string block = "an element block 'entity-dim entity-tag type count'";
            in_.need(block);
            in_.count(4, block);
            const long dim = in_.integer(0, block), entity = in_.tag(1, block);
            const long type = in_.integer(2, block), count = in_.announced(3, block, "elements");
            if (dim < 0 || dim > 3) in_.fail_here(block);
            const bool skip = is_point_or_line(type);
            if (!skip && type != kTriangle3) in_.fail(unsupported_type(type), kElementKinds);
            const auto physical = surface_physical_.find(entity);
            const int region = physical != surface_physical_.end() && physical->second > 0 ? physical->second : 1;
            const std::string what = skip ? "an element line 'tag nodes...'" : "a triangle line 'tag node node node'";
            for (long i = 0; i < count; ++i) {
                in_.need(what + " (" + std::to_string(count) + " elements in the block)");
                in_.tag(0, what);
                if (skip) continue;
                in_.count(4, what);
                add_triangle(in_.integer(1, what), in_.integer(2, what), in_.integer(3, what), region);
            }
            read += count;
        }
        end_block_section(read, total, "elements", "$EndElements");
    }

    LineSource in_;
    bool version4_ = false;
    SurfaceMesh out_;
    std::unordered_map<long, int> node_index_;
    std::map<long, int> surface_physical_;
};

}  // namespace

SurfaceMesh read_gmsh(const std::string& path) { return Reader(path).read(); }

}  // namespace sie::solver
