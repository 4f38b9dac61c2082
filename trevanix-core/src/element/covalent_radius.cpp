#include "trevanix/core/element/covalent_radius.hpp"

#include <array>

namespace trevanix::core {

namespace {

// Radii from crystal and gas-phase bond lengths (low-spin values for the
// transition metals that have two). Elements past curium have no measured
// radius; they take curium's, which is as good a guess as any for what a
// file would put there.
constexpr std::array<float, 97> kRadii = {
    0.00F,                                                                              //
    0.31F, 0.28F,                                                                       // H He
    1.28F, 0.96F, 0.84F, 0.76F, 0.71F, 0.66F, 0.57F, 0.58F,                             // Li..Ne
    1.66F, 1.41F, 1.21F, 1.11F, 1.07F, 1.05F, 1.02F, 1.06F,                             // Na..Ar
    2.03F, 1.76F, 1.70F, 1.60F, 1.53F, 1.39F, 1.39F, 1.32F, 1.26F, 1.24F, 1.32F, 1.22F,  // K..Zn
    1.22F, 1.20F, 1.19F, 1.20F, 1.20F, 1.16F,                                           // Ga..Kr
    2.20F, 1.95F, 1.90F, 1.75F, 1.64F, 1.54F, 1.47F, 1.46F, 1.42F, 1.39F, 1.45F, 1.44F,  // Rb..Cd
    1.42F, 1.39F, 1.39F, 1.38F, 1.39F, 1.40F,                                           // In..Xe
    2.44F, 2.15F, 2.07F, 2.04F, 2.03F, 2.01F, 1.99F, 1.98F, 1.98F, 1.96F, 1.94F, 1.92F,  // Cs..Dy
    1.92F, 1.89F, 1.90F, 1.87F, 1.87F, 1.75F, 1.70F, 1.62F, 1.51F, 1.44F, 1.41F, 1.36F,  // Ho..Pt
    1.36F, 1.32F, 1.45F, 1.46F, 1.48F, 1.40F, 1.50F, 1.50F,                             // Au..Rn
    2.60F, 2.21F, 2.15F, 2.06F, 2.00F, 1.96F, 1.90F, 1.87F, 1.80F, 1.69F,               // Fr..Cm
};

constexpr std::uint8_t kLastMeasured = 96;
constexpr std::uint8_t kLastElement = 118;

}  // namespace

float covalent_radius(std::uint8_t z) {
  if (z == 0 || z > kLastElement) return 0.0F;
  return kRadii[z <= kLastMeasured ? z : kLastMeasured];
}

}  // namespace trevanix::core
