// Port basis evaluation.
#include "api/export.h"
#include "modes/port_basis.h"

// Port, mode numbers and indices are dereferenced before the call, so all five pointers must be
// valid.
SIE_EXPORT void WAV_BF_VEC_S(const WAVE_PORT* port, const int32_t* mode_no, const int32_t* mode_kind,
                             const int32_t* m, const int32_t* n, const double* r, double* f) {
    sie::wav_value(*port, *mode_no, *mode_kind, *m, *n, r, f);
}

// Unlike RWG_BF_DIV_S, this passes the point r on to the evaluation, and the result comes back
// through the reference *div.
SIE_EXPORT void WAV_BF_DIV_S(const WAVE_PORT* port, const int32_t* mode_no, const int32_t* mode_kind,
                             const int32_t* m, const int32_t* n, const double* r, double* div) {
    sie::wav_divergence(*port, *mode_no, *mode_kind, *m, *n, r, *div);
}
