/*
 * Turns option text into checked lists of numbers, expands cuts and monostatic sweeps into (theta,
 * phi) pairs in degrees, and formats RCS rows as CSV. The parsers share two helpers, one that
 * splits at a separator and one that insists on a complete finite number; bad input ends in
 * std::invalid_argument with the option's name in the message. An incidence becomes travel and
 * polarisation vectors through the spherical frame at its angles. The Mie reference evaluates its
 * series in the wave's own axes and projects the field onto the global theta and phi directions.
 */
#include "solver/scatter/rcs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "solver/scatter/farfield.h"

namespace sie::solver {
namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline yields nothing after a final separator, so the empty last field is added by hand:
    // "0:10:" becomes three parts, and its empty STEP is then rejected by number().
    if (!text.empty() && text.back() == sep) parts.push_back("");
    return parts;
}

double number(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    double v = 0.0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // used counts the characters stod consumed, so "10deg" (2 of 5) fails here; isfinite is needed
    // because stod also accepts "inf" and "nan".
    if (used == 0 || used != text.size() || !std::isfinite(v))
        throw std::invalid_argument(option + ": '" + text + "' is not a finite number");
    return v;
}

// Angle in degrees as the shortest text that reads back.
std::string angle_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

std::vector<double> parse_sweep(const std::string& text, const std::string& option) {
    const auto parts = split(text, ':');
    if (parts.size() == 1) return {number(parts[0], option)};
    if (parts.size() != 3) throw std::invalid_argument(option + ": expected a value or START:STOP:COUNT");
    const double start = number(parts[0], option), stop = number(parts[1], option);
    const double count = number(parts[2], option);
    // Checked while still a double, because converting an out-of-range value to int is undefined.
    if (count < 1 || count > 100000 || count != std::floor(count))
        throw std::invalid_argument(option + ": COUNT must be a whole number from 1 to 100000");
    const int n = static_cast<int>(count);
    std::vector<double> v;
    // Both ends are included: 1:2:5 gives 1, 1.25, 1.5, 1.75, 2. A COUNT of 1 would divide by
    // zero, so it returns START alone. START may exceed STOP, which gives a descending list.
    for (int i = 0; i < n; ++i) v.push_back(n == 1 ? start : start + (stop - start) * i / (n - 1));
    return v;
}

std::vector<double> parse_angles(const std::string& text, const std::string& option) {
    const auto parts = split(text, ':');
    if (parts.size() == 1) return {number(parts[0], option)};
    if (parts.size() != 3) throw std::invalid_argument(option + ": expected an angle or START:STOP:STEP");
    const double start = number(parts[0], option), stop = number(parts[1], option);
    const double step = number(parts[2], option);
    if (!(step > 0.0) || (stop - start) / step > 100000 || stop < start)
        throw std::invalid_argument(option + ": expected START <= STOP and a positive STEP giving at most 100000 angles");
    std::vector<double> v;
    // The 1e-9 keeps STOP when rounding leaves the quotient just short of a whole number: 0.3 /
    // 0.1 is slightly below 3 in doubles and would lose the last angle. When STEP does not fit,
    // the list ends before STOP, so 0:10:3 gives 0, 3, 6, 9.
    const long count = std::lround(std::floor((stop - start) / step + 1e-9));
    for (long i = 0; i <= count; ++i) v.push_back(start + step * static_cast<double>(i));
    return v;
}

std::string Cut::name() const { return (at_fixed_phi ? "phi=" : "theta=") + angle_text(fixed_deg); }

Cut parse_cut(const std::string& text) {
    const auto eq = text.find('=');
    const std::string key = text.substr(0, eq);
    if (eq == std::string::npos || (key != "phi" && key != "theta"))
        throw std::invalid_argument("--cut: expected phi=ANGLE (theta 0..180) or theta=ANGLE (phi 0..360), got '" +
                                    text + "'");
    Cut c;
    c.at_fixed_phi = key == "phi";
    c.fixed_deg = number(text.substr(eq + 1), "--cut");
    if (!c.at_fixed_phi && (c.fixed_deg < 0.0 || c.fixed_deg > 180.0))
        throw std::invalid_argument("--cut theta=: expected an angle from 0 to 180 deg");
    if (c.at_fixed_phi && (c.fixed_deg < 0.0 || c.fixed_deg > 360.0))
        throw std::invalid_argument("--cut phi=: expected an angle from 0 to 360 deg");
    return c;
}

// Each pair is (theta, phi). The running angle starts at 0 and covers 180 degrees of theta or 360
// of phi; a theta cut that reaches 360 therefore repeats the direction of phi = 0.
std::vector<std::array<double, 2>> cut_directions(const Cut& c, double step_deg) {
    const double span = c.at_fixed_phi ? 180.0 : 360.0;
    const int steps = static_cast<int>(std::lround(span / step_deg));
    std::vector<std::array<double, 2>> d;
    for (int i = 0; i <= steps; ++i) {
        // The step count is rounded, so the last multiple can overshoot: a step of 50 over 180
        // gives 4 steps, and 200 is cut back to 180.
        const double a = std::min(span, i * step_deg);
        d.push_back(c.at_fixed_phi ? std::array<double, 2>{a, c.fixed_deg} : std::array<double, 2>{c.fixed_deg, a});
    }
    return d;
}

Monostatic parse_monostatic(const std::string& text) {
    const auto parts = split(text, ',');
    Monostatic m;
    m.text = text;
    bool have_range = false, have_fixed = false;
    for (const std::string& p : parts) {
        const auto eq = p.find('=');
        const std::string key = p.substr(0, eq);
        if (eq == std::string::npos || (key != "theta" && key != "phi"))
            throw std::invalid_argument("--monostatic: expected theta=START:STOP:STEP,phi=ANGLE (or phi=...,theta=...), "
                                        "got '" + text + "'");
        const std::string value = p.substr(eq + 1);
        // A colon marks the running angle, so the two parts may come in either order. Without a
        // fixed part, fixed_deg keeps its default.
        if (value.find(':') != std::string::npos) {
            if (have_range) throw std::invalid_argument("--monostatic: only one angle may run");
            have_range = true;
            m.theta_varies = key == "theta";
            m.angles = parse_angles(value, "--monostatic");
        } else {
            if (have_fixed) throw std::invalid_argument("--monostatic: only one angle may be fixed");
            have_fixed = true;
            m.fixed_deg = number(value, "--monostatic");
        }
    }
    if (!have_range) throw std::invalid_argument("--monostatic: expected a range, e.g. theta=0:180:1,phi=0");
    return m;
}

std::vector<std::array<double, 2>> monostatic_directions(const Monostatic& m) {
    std::vector<std::array<double, 2>> d;
    for (double a : m.angles)
        d.push_back(m.theta_varies ? std::array<double, 2>{a, m.fixed_deg} : std::array<double, 2>{m.fixed_deg, a});
    return d;
}

const char* polarization_name(Polarization p) { return p == Polarization::theta ? "theta" : "phi"; }

// The incidence angles say where the wave comes from, so it travels against the radial unit
// vector.
Vec3 Incidence::k_dir() const { return -1.0 * spherical_frame(theta_deg, phi_deg).r; }

Vec3 Incidence::e_pol() const {
    const SphericalFrame s = spherical_frame(theta_deg, phi_deg);
    return polarization == Polarization::theta ? s.theta : s.phi;
}

std::string rcs_csv(const std::vector<RcsRow>& rows, bool mie) {
    std::ostringstream o;
    o << "frequency_hz,incidence_theta_deg,incidence_phi_deg,polarization,theta_deg,phi_deg,rcs_theta_m2,rcs_phi_m2";
    // The same flag adds the columns here and the values in each row, which keeps their number
    // equal; a row without a Mie value prints nan.
    if (mie) o << ",mie_theta_m2,mie_phi_m2";
    o << "\n";
    char buf[512];
    for (const RcsRow& r : rows) {
        std::snprintf(buf, sizeof buf, "%.10g,%g,%g,%s,%g,%g,%.10e,%.10e", r.frequency_hz, r.incidence.theta_deg,
                      r.incidence.phi_deg, polarization_name(r.incidence.polarization), r.theta_deg, r.phi_deg,
                      r.rcs_theta, r.rcs_phi);
        o << buf;
        if (mie) {
            std::snprintf(buf, sizeof buf, ",%.10e,%.10e", r.mie_theta.value_or(NAN), r.mie_phi.value_or(NAN));
            o << buf;
        }
        o << "\n";
    }
    return o.str();
}

// Expects k_dir and e_pol to be perpendicular unit vectors and c to be computed for this sphere.
// Returns the RCS in the global theta and phi polarisations.
std::array<double, 2> mie_polarised_rcs(const MieSphere& sphere, const MieCoefficients& c, const Vec3& k_dir,
                                        const Vec3& e_pol, double theta_deg, double phi_deg) {
    const SphericalFrame obs = spherical_frame(theta_deg, phi_deg);
    // Completes the axes of the Mie series: e_pol is its x, this vector its y and k_dir its z.
    const Vec3 y_wave = cross(k_dir, e_pol);
    // Rounding can push the dot product just past 1, where acos returns NaN.
    const double cos_t = std::clamp(dot(obs.r, k_dir), -1.0, 1.0);
    // Straight forward or back p is arbitrary, but there S1 = S2 or S1 = -S2, and the projected
    // field no longer depends on it.
    const double t = std::acos(cos_t), p = std::atan2(dot(obs.r, y_wave), dot(obs.r, e_pol));
    const double ct = std::cos(t), st = std::sin(t), cp = std::cos(p), sp = std::sin(p);
    const Vec3 theta_wave = (ct * cp) * e_pol + (ct * sp) * y_wave + (-st) * k_dir;
    const Vec3 phi_wave = (-sp) * e_pol + cp * y_wave;
    const MieAmplitudes a = mie_amplitudes(c, t);
    const double k = sphere.ka / sphere.radius;
    const double scale = 4.0 * std::numbers::pi / (k * k);
    auto sigma = [&](const Vec3& p_hat) {
        // The two parts are added as complex fields before squaring, since they interfere. At p =
        // 0 only S2 remains and at p = 90 degrees only S1, the E-plane and H-plane cases of
        // mie_rcs.
        return scale * std::norm(a.s2 * (cp * dot(p_hat, theta_wave)) - a.s1 * (sp * dot(p_hat, phi_wave)));
    };
    return {sigma(obs.theta), sigma(obs.phi)};
}

}  // namespace sie::solver
