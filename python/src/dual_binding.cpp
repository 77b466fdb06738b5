/*
 * Computes MFIE matrix blocks and plane-wave excitations for the testing functions built on a
 * mesh's records. The constructor builds the object the excitation uses; blocks use a second one,
 * held between calls and rebuilt when the near distance changes. The heavy work runs without the
 * GIL.
 */
#include "dual_binding.h"

#include <stdexcept>

namespace sie::python {

// Keeps the address of the mesh's records, so the mesh must outlive this object.
DualFunctions::DualFunctions(const Mesh& mesh, const Rules& rules) : records_(&mesh.records()), unknowns_(mesh.unknowns()) {
    try {
        testing_ = std::make_unique<solver::DualTesting>(mesh.records(), rules.rule());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

ComplexArray DualFunctions::mfie(const Rules& rules, double k, double near_distance, const IntArray& rows,
                                 const IntArray& cols, int threads) const {
    const auto test = indices(rows, "rows"), basis = indices(cols, "cols");
    require_indices(test, static_cast<std::size_t>(unknowns_), "rows");
    require_indices(basis, static_cast<std::size_t>(unknowns_), "cols");
    const std::vector<int> m(test.begin(), test.end()), n(basis.begin(), basis.end());
    ComplexArray z({static_cast<py::ssize_t>(m.size()), static_cast<py::ssize_t>(n.size())});
    cplx* out = z.mutable_data();
    // The block is added into the array, so it has to start from zero.
    std::fill(out, out + m.size() * n.size(), cplx(0.0));
    if (!held_ || held_near_ != near_distance) {
        py::gil_scoped_release unlocked;
        auto made = std::make_shared<const solver::DualTesting>(*records_, rules.rule(), near_distance, threads);
        // The GIL guards held_ and held_near_, so it is taken back before they are replaced.
        py::gil_scoped_acquire locked;
        held_ = std::move(made);
        held_near_ = near_distance;
    }
    // This copy keeps the object alive if another Python thread replaces held_ while the GIL is
    // released below.
    const std::shared_ptr<const solver::DualTesting> testing = held_;
    py::gil_scoped_release unlocked;
    // The array is column-major with the row count as stride: with 2 rows and 3 columns, entry (1,
    // 2) lies at out[5].
    testing->add_mfie_block(rules.rule(), near_distance, k, m, n, cplx(1.0), out, static_cast<long>(m.size()),
                            threads, false);
    return z;
}

py::array_t<cplx> DualFunctions::mfie_excitation(const Rules& rules, double k, const DoubleArray& direction,
                                                 const DoubleArray& polarization, double eta) const {
    const host::Vec3 d = vec3(direction, "direction"), e = vec3(polarization, "polarization");
    solver::Media media;
    media.k1 = k;
    media.eta1 = eta;
    const solver::PlaneWave wave{{d[0], d[1], d[2]}, {e[0], e[1], e[2]}};
    std::vector<cplx> v;
    {
        // The scope ends before the numpy array is created, since that needs the GIL.
        py::gil_scoped_release unlocked;
        v = testing_->mfie_excitation(rules.rule(), media, wave);
    }
    py::array_t<cplx> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

}  // namespace sie::python
