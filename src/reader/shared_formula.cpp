/*
 * Gives no translated text for any master formula or offset.
 */
#include "reader/shared_formula.h"

namespace quarvid {

std::optional<std::string> translate_shared_formula(std::string_view, std::int64_t, std::int64_t) {
  return std::nullopt;
}

}  // namespace quarvid
