#include "binding/callable.h"

#include <deque>

namespace quarvid::py {

std::string Callable::doc_with_signature(bool with_self) const {
  std::string s = sig.text_signature(with_self);
  s += "\n--\n\n";
  s.append(doc);
  return s;
}

PyMethodDef make_method_def(const Callable& m, PyCFunction noargs, FastFunction fast,
                            bool with_self) {
  // Method tables are built once per process; their docs stay here for good.
  static std::deque<std::string> docs;
  docs.push_back(m.doc_with_signature(with_self));
  PyMethodDef def{};
  def.ml_name = m.sig.name.data();  // names are string literals
  def.ml_doc = docs.back().c_str();
  if (m.no_args()) {
    def.ml_meth = noargs;
    def.ml_flags = METH_NOARGS;
  } else {
    def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast));
    def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  }
  return def;
}

PyObject* invoke(const Callable& m, PyObject* self, BorrowFlag* flag, Vm* vm, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames) {
  return run_frame([&]() -> Result<PyRef> {
    QV_ASSIGN_OR_RETURN(auto bound, bind_fast(m.sig, args, nargs, kwnames));
    BorrowGuard guard;  // released on every way out, exceptions included
    if (flag) QV_TRY(guard.take(*flag, m.borrow));
    Call call{self, ArgReader(bound), vm};
    return m.body(call);
  });
}

}  // namespace quarvid::py
