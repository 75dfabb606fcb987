// One parsed VBA module and the front end's single entry, parse_module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/result.h"
#include "vba_parser/vba_stmt.h"
#include "vba_parser/vba_token.h"

namespace quarvid {

// One Sub or Function. Copying it shares the body.
struct VbaProcedure {
  std::string name;                 // lower-case
  std::vector<std::string> params;  // lower-case, in order
  VbaBlock body;
};

// One user-defined Type.
struct VbaTypeDef {
  std::string name;  // lower-case
  // (field name, type name), both lower-case, in source order; the type is
  // "variant" when the field has no As clause.
  std::vector<std::pair<std::string, std::string>> fields;
};

// A module-level line that was passed over: from its first token (or its
// Public/Private/Friend/Static) to the first token after its line break.
struct ParseWarning {
  std::string text;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct VbaModule {
  std::vector<VbaProcedure> subs;       // source order; duplicates are kept
  std::vector<VbaProcedure> functions;  // source order
  std::vector<VbaTypeDef> types;        // source order
  std::vector<ParseWarning> warnings;   // source order
  std::optional<std::string> name;      // the last Attribute VB_Name = "..."
  std::int64_t option_base = 0;         // the last Option Base <integer>
};

// Parses the text of one VBA module. A failure (code Syntax) carries the
// first parse error's message, and `failure_span`, when given, receives the
// span of the token it stands at; no part of the module survives it. A parse
// the host stops (an InterruptWatch on the thread) fails Interrupted.
Result<VbaModule> parse_module(std::string_view source, TokenSpan* failure_span = nullptr);

// Every warning of the module in source order: the module-level lines of
// `warnings` and each statement of a Sub or Function that the parser passed
// over (a Skipped statement: its warning text and span).
std::vector<ParseWarning> all_parse_warnings(const VbaModule& module);

}  // namespace quarvid
