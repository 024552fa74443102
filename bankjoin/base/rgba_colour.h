// SPDX-License-Identifier: MIT
// The one colour of a pixel as the pieces that read, make and draw pictures
// pass it: red, green, blue, alpha, 8 bits each. Not part of the installed
// library.
#pragma once

#include <array>
#include <cstdint>

namespace bankjoin {

using rgba_colour = std::array<std::uint8_t, 4>;  // red, green, blue, alpha

}  // namespace bankjoin
