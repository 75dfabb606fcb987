// The module level: attributes and options, Subs, Functions and Types;
// every other module-level line is passed over, most with a warning.
#include <limits>

#include "types/background_release.h"
#include "types/interrupt_watch.h"

#include "vba_parser/parser.h"
#include "vba_parser/vba_syntax_error.h"

namespace quarvid {

Parsed<VbaModule> VbaParser::parse_module() {
  VbaModule module;
  auto warn_and_skip = [&](std::uint32_t start, std::string text) {
    skip_line();
    module.warnings.push_back(ParseWarning{std::move(text), start, current_start()});
  };
  const std::string const_warning =
      "Module-level 'Const' is not evaluated (module-level constants aren't supported outside a "
      "Sub/Function) and was skipped";
  skip_newlines();
  for (;;) {
    const VbaToken& token = current();
    const std::uint32_t start = current_start();
    if (token.is(VbaTokenKind::Eof)) return module;
    if (!keep_going()) return discard(std::move(module)), std::nullopt;
    if (token.is(VbaTokenKind::Newline)) {
      advance();
      continue;
    }
    if (!token.is(VbaTokenKind::Ident)) {
      warn_and_skip(start, "Module-level statement is not recognized and was skipped");
      continue;
    }
    std::string word = token.text;
    if (word == "option") {
      if (peek_keyword_at(1, "base")) {
        advance();
        advance();
        if (at(VbaTokenKind::Int)) {
          module.option_base = current().int_value;
          advance();
        }
      }
      skip_line();
      continue;
    }
    if (word == "attribute") {
      if (peek_keyword_at(1, "vb_name") && peek(2).is(VbaTokenKind::Eq)) {
        advance();
        advance();
        advance();
        // A value that is not a string literal leaves the name as it was
        // (the token is consumed all the same).
        if (auto name = expect_string_literal()) module.name = std::move(*name);
      }
      skip_line();
      continue;
    }
    if (word == "public" || word == "private" || word == "friend" || word == "static") {
      advance();
      if (peek_keyword("const")) {
        warn_and_skip(start, const_warning);
        continue;
      }
      if (!peek_keyword("sub") && !peek_keyword("function") && !peek_keyword("type")) {
        // Module-level variables, Declare, Enum and Property headers.
        skip_line();
        continue;
      }
      word = current().text;
    }
    if (word == "sub" || word == "function") {
      Parsed<VbaProcedure> procedure = parse_procedure(word);
      if (!procedure) return discard(std::move(module)), std::nullopt;
      (word == "sub" ? module.subs : module.functions).push_back(std::move(*procedure));
      continue;
    }
    if (word == "type") {
      VbaTypeDef type;
      VBA_ASSIGN(type, parse_type());
      module.types.push_back(std::move(type));
      continue;
    }
    if (word == "dim") {
      skip_line();
      continue;
    }
    if (word == "const") {
      warn_and_skip(start, const_warning);
      continue;
    }
    warn_and_skip(start, "Module-level statement starting with '" + word + "' is not recognized and was skipped");
  }
}

// «Sub name(params)» or «Function name(params) [As type]», its body, and
// its End line.
Parsed<VbaProcedure> VbaParser::parse_procedure(std::string_view keyword) {
  VBA_TRY(expect_keyword(keyword));
  VbaProcedure procedure;
  VBA_ASSIGN(procedure.name, expect_ident());
  VBA_TRY(expect_token(VbaTokenKind::LParen));
  VBA_ASSIGN(procedure.params, parse_params());
  VBA_TRY(expect_token(VbaTokenKind::RParen));
  if (keyword == "function" && peek_keyword("as")) {
    advance();
    VBA_TRY(expect_ident());  // the return type
  }
  VBA_TRY(expect_end_of_statement());
  VBA_TRY(parse_block(keyword == "sub" ? &VbaParser::at_end_sub : &VbaParser::at_end_function, procedure.body));
  if (!expect_end_keyword(keyword)) return discard(std::move(procedure.body)), std::nullopt;
  skip_newlines();
  return procedure;
}

Parsed<std::vector<std::string>> VbaParser::parse_params() {
  std::vector<std::string> params;
  for (;;) {
    if (peek_keyword("byval") || peek_keyword("byref")) {
      advance();
    } else if (at(VbaTokenKind::RParen) || at(VbaTokenKind::Eof)) {
      return params;
    }
    if (peek_keyword("optional")) return fail("parameter modifier 'Optional' is not supported");
    if (peek_keyword("paramarray")) return fail("parameter modifier 'ParamArray' is not supported");
    std::string name;
    VBA_ASSIGN(name, expect_ident());
    params.push_back(std::move(name));
    if (peek_keyword("as")) {
      advance();
      VBA_TRY(expect_ident());
    }
    if (at(VbaTokenKind::Comma)) advance();
  }
}

// «Type name» ... «End Type»: one field per line, «name [As type]»; the rest
// of each line (bounds, fixed lengths) is passed over.
Parsed<VbaTypeDef> VbaParser::parse_type() {
  VBA_TRY(expect_keyword("type"));
  VbaTypeDef type;
  VBA_ASSIGN(type.name, expect_ident());
  VBA_TRY(expect_end_of_statement());
  for (;;) {
    skip_newlines();
    if (at(VbaTokenKind::Eof) || (peek_keyword("end") && peek_keyword_at(1, "type"))) break;
    VBA_TRY(keep_going());
    if (at(VbaTokenKind::Ident)) {
      std::string field = current().text;
      advance();
      std::string type_name = "variant";
      if (peek_keyword("as")) {
        advance();
        VBA_ASSIGN(type_name, expect_ident());
      }
      type.fields.emplace_back(std::move(field), std::move(type_name));
    }
    skip_line();
  }
  VBA_TRY(expect_end_keyword("type"));
  skip_newlines();
  return type;
}

Result<VbaModule> parse_module(std::string_view source, TokenSpan* failure_span) {
  // Character offsets are 32-bit; a text this long is no module.
  if (source.size() > std::numeric_limits<std::uint32_t>::max()) {
    return syntax_error("VBA module is too large (more than 4294967295 bytes)");
  }
  TokenList tokens = tokenize(source);
  QV_TRY(interrupt_point());  // the tokenizer stops early when the host says so
  VbaParser parser(std::move(tokens));
  Parsed<VbaModule> module = parser.parse_module();
  if (failure_span != nullptr && !module) *failure_span = parser.failure_span();
  const Failure failure = module ? Failure{} : parser.failure();
  // Millions of tokens, and after a failure the trees built so far, take a
  // while to free: the parse (or a Ctrl-C) is reported without waiting.
  if (parser.large()) release_in_background(std::move(parser));
  if (!module) return fail(failure);
  return std::move(*module);
}

}  // namespace quarvid
