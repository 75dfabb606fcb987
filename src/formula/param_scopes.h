// The names LET and LAMBDA bind, read from formula text as the evaluator
// binds them (calls_in_scope.h reads them from a parsed tree): a LET's name
// is seen by the values after its own and by the result, a LAMBDA's
// parameters by its body. Read without the parser, so also in the texts it
// refuses (structured references, whole columns), for the decisions taken
// from a text: the prefix a save gives a parameter ("_xlpm."), the names a
// table's rename or delete leaves alone, the names a save pairs with the
// file's.
//
//   ParamScopes scopes;
//   for (each token t of text, in order) {
//     scopes.read(text, t);
//     bool bound = scopes.binds(text, t);  // for the tokens asked about
//   }
//     read takes every token of one text in order; binds, asked of the
//     token read last, says whether it is a name a LET or LAMBDA around it
//     binds there: the name where the call binds it ("x" of "LET(x,1,x)";
//     "_xlop.b", which binds b optional, is none), or a use of it that the
//     binding reaches ("b" of "LAMBDA(a,_xlop.b,b)"); prefixes ("_xlpm.")
//     aside, ASCII case ignored. A LET or LAMBDA called with prefixes
//     ("_xlfn.LET(") binds as one called without. In "LET(x,x+1,x)" the
//     second "x" is no parameter (LET's value does not see its own name),
//     and neither is a name after or before a sheet's "!". Allocates only
//     when the text calls LET or LAMBDA.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "formula/formula_lexer.h"

namespace quarvid {

class ParamScopes {
 public:
  void read(std::string_view text, const FormulaToken& t);
  bool binds(std::string_view text, const FormulaToken& t) const;

 private:
  // One name a call binds: where the binding stands, and from where its
  // uses see it.
  struct Bound {
    std::string_view name;  // without prefixes
    std::size_t at = 0;
    std::size_t from = 0;
  };
  // One LET or LAMBDA call: the names it binds, up to its ")".
  struct Scope {
    std::size_t close = 0;
    std::vector<Bound> names;
  };
  static Scope scope_of(std::string_view text, std::size_t open, bool is_let);

  std::vector<Scope> scopes_;
};

}  // namespace quarvid
