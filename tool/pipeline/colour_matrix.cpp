/*
 * Maps an AVColorSpace code to its luma weights, returning false and leaving weights unchanged for
 * any code not listed.
 */
#include "tool/pipeline/colour_matrix.h"

namespace tovrangel::tool {

bool LumaWeightsOf(AVColorSpace matrix, LumaWeights& weights) {
  switch (matrix) {
    case AVCOL_SPC_BT709: weights = kBt709Weights; return true;
    case AVCOL_SPC_FCC: weights = kFccWeights; return true;
    // Both codes share the BT.601 weights.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: weights = kBt601Weights; return true;
    case AVCOL_SPC_SMPTE240M: weights = kSmpte240mWeights; return true;
    case AVCOL_SPC_BT2020_NCL: weights = kBt2020Weights; return true;
    default: return false;
  }
}

}  // namespace tovrangel::tool
