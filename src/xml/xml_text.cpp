/*
 * Turns text into a boolean by exact comparison, so "True" or " 1" gives none.
 */
#include "xml/xml_text.h"

namespace quarvid {

std::optional<bool> parse_xml_bool(std::string_view text) {
  if (text == "1" || text == "true" || text == "TRUE") return true;
  if (text == "0" || text == "false" || text == "FALSE") return false;
  return std::nullopt;
}

}  // namespace quarvid
