// The binary interface: exported names, layout seen from C. Built for
// Linux and, against the DLL, for Windows (run under wine64), where the
// export table itself is read by tests/windows/check_exports.cmake.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entry_points.h"
#include "siekernels/siekernels.h"

// C linkage keeps these names unmangled, so that an object built by a C compiler can define them.
extern "C" int sie_c_sizeof_triangle(void);
extern "C" int sie_c_offset_edge_length(void);
extern "C" int sie_c_offset_field_samples(void);

namespace {

// The shared library as the system's loader opens it for a host.
class LoadedLibrary {
  public:
#ifdef _WIN32
    explicit LoadedLibrary(const char* path) : handle_(LoadLibraryA(path)) {}
    ~LoadedLibrary() {
        if (handle_) FreeLibrary(handle_);
    }
    bool has_symbol(const char* name) const { return GetProcAddress(handle_, name) != nullptr; }
    std::string error() const { return "LoadLibrary failed, error " + std::to_string(GetLastError()); }
#else
    // RTLD_NOW binds the library's undefined functions at opening, so an unresolved one fails the
    // load here rather than at a first call. RTLD_LOCAL keeps its names out of the global scope.
    explicit LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (handle_) dlclose(handle_);
    }
    // Call only after loaded() holds: with glibc a null handle is RTLD_DEFAULT, and the search
    // would run over the test program itself.
    bool has_symbol(const char* name) const { return dlsym(handle_, name) != nullptr; }
    // For use straight after a failed load: dlerror returns null when no error is pending, and
    // reading it clears the error.
    std::string error() const { return dlerror(); }
#endif
    // A copy would close the same handle a second time in its destructor.
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    bool loaded() const { return handle_ != nullptr; }

  private:
#ifdef _WIN32
    HMODULE handle_;
#else
    void* handle_;
#endif
};

TEST(Abi, EveryEntryPointResolvesInTheSharedLibrary) {
    const LoadedLibrary library(SIE_SHARED_LIBRARY_PATH);
    // ASSERT leaves the test here on a failed load, so the lookups below never run on a null
    // handle.
    ASSERT_TRUE(library.loaded()) << library.error();
    for (std::string_view name : sie::test::kAllEntryPoints) {
        // A string_view need not end in a null character, hence the std::string made for the
        // lookup.
        EXPECT_TRUE(library.has_symbol(std::string(name).c_str())) << name;
    }
    for (std::string_view name : sie::test::kBlockEntryPoints) {
        EXPECT_TRUE(library.has_symbol(std::string(name).c_str())) << name;
    }
    // An internal routine is not reachable.
    EXPECT_FALSE(library.has_symbol("TRIANGLE_POINT"));
}

#ifndef _WIN32
// Names of the defined global and weak symbols in the dynamic symbol table
// of an ELF64 shared object.
std::vector<std::string> exported_names(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable or too short file gives an empty list, which the calling test reports as a
    // failure of its own.
    if (image.size() < sizeof(Elf64_Ehdr)) return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    // The headers are copied out with memcpy because their offsets in the char buffer carry no
    // alignment guarantee.
    std::memcpy(sections.data(), image.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    std::vector<std::string> names;
    for (const auto& s : sections) {
        if (s.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section holding its names; st_name below
        // is a byte offset into that section.
        const Elf64_Shdr& strtab = sections[s.sh_link];
        const std::size_t count = s.sh_size / sizeof(Elf64_Sym);
        for (std::size_t i = 0; i < count; ++i) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + s.sh_offset + i * sizeof(Elf64_Sym), sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are the library's imports, and the reserved first entry is
            // undefined too, so neither counts as an export.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            names.emplace_back(image.data() + strtab.sh_offset + sym.st_name);
        }
    }
    return names;
}

TEST(Abi, NothingButTheEntryPointsAndTheBlockRoutinesIsExported) {
    const auto names = exported_names(SIE_SHARED_LIBRARY_PATH);
    ASSERT_FALSE(names.empty()) << "no dynamic symbols read from " << SIE_SHARED_LIBRARY_PATH;
    auto listed = [](const auto& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // First direction: each exported name must be in one of the two lists. The loops further down
    // check the reverse, that each listed name is exported.
    for (const auto& name : names) {
        const bool allowed = listed(sie::test::kAllEntryPoints, name) || listed(sie::test::kBlockEntryPoints, name);
        EXPECT_TRUE(allowed) << "unexpected exported symbol: " << name;
        if (!listed(sie::test::kAllEntryPoints, name)) {
            // rfind with position 0 can match only at the start, so this is a prefix test: "SIE_X"
            // gives 0, "X_SIE_" gives npos.
            EXPECT_EQ(name.rfind("SIE_", 0), 0u) << name;
        }
    }
    // Both lists are copied into vectors of one type, since a braced list to loop over needs a
    // single element type.
    for (const auto& list : {std::vector<std::string_view>(sie::test::kAllEntryPoints.begin(),
                                                           sie::test::kAllEntryPoints.end()),
                             std::vector<std::string_view>(sie::test::kBlockEntryPoints.begin(),
                                                           sie::test::kBlockEntryPoints.end())}) {
        for (std::string_view name : list) {
            EXPECT_NE(std::find(names.begin(), names.end(), std::string(name)), names.end()) << name;
        }
    }
}
#endif

TEST(Abi, CHeaderGivesTheSameLayout) {
    // The port set-up steps through the bare triangle table by sizeof(TRIANGLE), so a host's
    // records must have exactly this size.
    EXPECT_EQ(sie_c_sizeof_triangle(), 864);
    // An offset of 1384 lies beyond the 864 bytes of a triangle, so this field belongs to a
    // different, larger record.
    EXPECT_EQ(sie_c_offset_edge_length(), 1384);
    EXPECT_EQ(sie_c_offset_field_samples(), 696);
}

}  // namespace
