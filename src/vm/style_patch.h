// A partial cell style: every field optional; laying one patch over another
// overrides only the fields it sets.
#pragma once

namespace quarvid {

struct StylePatch {
  bool operator==(const StylePatch&) const = default;
};

}  // namespace quarvid
