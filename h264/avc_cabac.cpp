// The CABAC contexts' initial states, from the slice's table, cabac_init_idc and QP.
#include "h264/avc_cabac.h"

#include <algorithm>

// Turns each context's (m, n) pair into its starting state byte, clamping the table choice and QP
// first so that the lookup stays within the table.
void AvcCabacInitStates(uint8_t states[AVC_CABAC_CONTEXTS], int intraSlice, int cabacInitIdc, int sliceQp) {
    const int table = intraSlice ? AVC_CABAC_INIT_INTRA : std::clamp(cabacInitIdc, 0, 2);
    const int qp = std::clamp(sliceQp, 0, 51);
    for (int ctx = 0; ctx < AVC_CABAC_CONTEXTS; ++ctx) {
        const int m = AvcCabacInitMn[table][ctx][0];
        const int n = AvcCabacInitMn[table][ctx][1];
        const int pre = std::clamp(((m * qp) >> 4) + n, 1, 126);
        // Both sides count away from the middle: 63 gives 0, 64 gives 2, 126 gives 250.
        states[ctx] = uint8_t(pre <= 63 ? 4 * (63 - pre) : 4 * (pre - 64) + 2);
    }
}
