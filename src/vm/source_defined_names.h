// The defined names of the source package, each with the sheet it belongs
// to, held in the order of their names without regard to ASCII letter case
// (in document order among names so equal), so that the few names a formula
// spells are found without a pass over them all: a workbook may define
// thousands, and every formula entered is looked at.
//
// Set once, at load: copies share the one list, and a copy is equal to the
// list it was made from at the cost of a pointer comparison.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvid {

// A defined name of the source package, as written ("TaxRate",
// "_xlnm.Print_Area"), and the sheet it belongs to: the name, at load, of
// the sheet its localSheetId points at (a sheet is known by that name
// through every rename, SheetSource::loaded_name); none for a name of the
// workbook, and for one whose localSheetId names no sheet of the source,
// which a save writes as the workbook's.
struct SourceDefinedName {
  std::string name;
  std::optional<std::string> sheet;
  bool operator==(const SourceDefinedName&) const = default;
};

class SourceDefinedNames {
 public:
  SourceDefinedNames() = default;
  SourceDefinedNames(std::vector<SourceDefinedName> names);  // NOLINT: the loader's list, held
  SourceDefinedNames(std::initializer_list<SourceDefinedName> names)
      : SourceDefinedNames(std::vector<SourceDefinedName>(names)) {}

  bool empty() const { return names_ == nullptr || names_->empty(); }
  std::span<const SourceDefinedName> all() const;
  auto begin() const { return all().begin(); }
  auto end() const { return all().end(); }

  // The names spelled as `name` is, without regard to ASCII letter case,
  // in document order.
  std::span<const SourceDefinedName> named(std::string_view name) const;

  bool operator==(const SourceDefinedNames& other) const;

 private:
  std::shared_ptr<const std::vector<SourceDefinedName>> names_;
};

}  // namespace quarvid
