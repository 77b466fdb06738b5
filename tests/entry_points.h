// The exported names the library promises: exactly these and no others.
#pragma once

#include <array>
#include <string_view>

namespace sie::test {

inline constexpr std::array<std::string_view, 15> kAllEntryPoints = {
    "RWG_BF_VEC_S",          "RWG_BF_DIV_S",          "COMPUTE_ZMN_N_RWG_RWG", "COMPUTE_ZMN_RWG_L_RWG",
    "COMPUTE_ZMN_RWG_K_RWG", "COMPUTE_VM_RWG_E_PLANEWAVE", "COMPUTE_VM_RWG_H_PLANEWAVE",
    "READ_WAVE_PORT_3_0",    "READ_WAVE_PORT_3_1",    "WAV_BF_VEC_S",          "WAV_BF_DIV_S",
    "COMPUTE_ZMN_N_RWG_WAV", "COMPUTE_ZMN_WAV_N_RWG", "COMPUTE_ZMN_RWG_L_WAV", "COMPUTE_ZMN_RWG_K_WAV"};

// The block routines of siekernels_block.h: the only other exported names,
// all beginning with SIE_.
inline constexpr std::array<std::string_view, 17> kBlockEntryPoints = {
    "SIE_BLOCK_ZMN_RWG_L_RWG", "SIE_BLOCK_ZMN_RWG_K_RWG", "SIE_BLOCK_ZMN_N_RWG_RWG",
    "SIE_BLOCK_ZMN_RWG_L_WAV", "SIE_BLOCK_ZMN_RWG_K_WAV", "SIE_BLOCK_ZMN_N_RWG_WAV",
    "SIE_BLOCK_ZMN_WAV_N_RWG", "SIE_BLOCK_VM_RWG_E_PLANEWAVE", "SIE_BLOCK_VM_RWG_H_PLANEWAVE",
    "SIE_BLOCK_ZMN_NXRWG_K_RWG", "SIE_BLOCK_VM_NXRWG_H_PLANEWAVE", "SIE_BLOCK_ZMN_WAV_L_WAV",
    "SIE_BLOCK_ZMN_CRWG_K_RWG", "SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE", "SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY",
    "SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP", "SIE_BLOCK_ZMN_RWG_L_RWG_SYM"};

}  // namespace sie::test
