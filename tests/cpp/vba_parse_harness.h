// Parsing VBA fragments into the text dump, or "error: <message>".
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "vba_parser/parser.h"
#include "vba_parser/vba_dump.h"

namespace quarvid::vba_test {

inline std::string expr_dump(std::string_view text) {
  auto expr = parse_vba_expression(text);
  if (!expr) return "error: " + expr.error().message;
  return dump_expr(**expr);
}

inline std::string stmts_dump(std::string_view text, bool with_spans = false) {
  auto block = parse_vba_statements(text);
  if (!block) return "error: " + block.error().message;
  return dump_block(*block, with_spans);
}

inline std::string module_dump(std::string_view text) {
  auto module = parse_module(text);
  if (!module) return "error: " + module.error().message;
  return dump_module(*module);
}

// A table of fragments and the dump each gives ("error: <message>" for a failure).
struct DumpCase {
  const char* text;
  const char* dump;
};
template <typename Dump>
void check_dumps(std::initializer_list<DumpCase> cases, Dump&& dump) {
  for (const DumpCase& c : cases) EXPECT_EQ(dump(c.text), c.dump) << c.text;
}

inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace quarvid::vba_test
