/*
 * Runs the carry's formula edit over the chart's f elements, then over the sqref elements of that
 * result; none when neither pass yields a text.
 */
#include "writer/carried_chart.h"

#include "xml/xml_out.h"

namespace quarvid {

std::optional<std::string> carry_chart(std::string_view chart, const PartCarry& carry) {
  const auto formula = [&](const std::string& text) { return carry.formula(text); };
  std::optional<std::string> out = replace_element_texts(chart, "f", formula);
  if (auto more = replace_element_texts(out ? std::string_view(*out) : chart, "sqref", formula)) out = std::move(more);
  return out;
}

}  // namespace quarvid
