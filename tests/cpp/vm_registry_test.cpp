/*
 * Checks how a Vm registers its sheets and finds them again. Sheets are stored under a lower-cased
 * key, while the name as given is kept in the entry's source; the tab order is held apart from the
 * sorted list of names. Lookups turn a name into its key and report an unknown one as an error, a
 * null pointer or, for a lost active sheet, an exception. Lookups that allow writing also set the
 * occupancy mark in the VBA state.
 */
#include <gtest/gtest.h>

#include "vm/vm.h"

namespace quarvid {
namespace {

TEST(VmRegistry, FreshVmHasOneActiveSheetWithoutSource) {
  Vm vm;
  EXPECT_EQ(vm.sorted_sheet_names(), std::vector<std::string>{"sheet1"});
  EXPECT_EQ(vm.sheet_order(), std::vector<std::string>{"sheet1"});
  EXPECT_EQ(vm.active_sheet_key(), "sheet1");
  EXPECT_FALSE(vm.entry("sheet1")->source.has_value());
  EXPECT_EQ(vm.resolve_sheet_arg(std::string("SHEET1")).value(), "sheet1");
  // Without a name the active sheet is meant.
  EXPECT_EQ(vm.resolve_sheet_arg(std::nullopt).value(), "sheet1");
  EXPECT_TRUE(vm.vba.occupancy_dirty);
}

TEST(VmRegistry, UnknownNamesFailWithTheNameAsGivenAndChangeNothing) {
  Vm vm;
  EXPECT_EQ(vm.resolve_sheet_arg(std::string("Data")).error().message, "Sheet 'Data' not found");
  EXPECT_EQ(vm.select_active_sheet("Data").error().message, "Sheet 'Data' not found");
  EXPECT_EQ(vm.sheet_state("Data").error().message, "Sheet 'Data' not found");
  EXPECT_EQ(vm.active_sheet_key(), "sheet1");
  EXPECT_EQ(vm.sheet_by_name("Data"), nullptr);
}

// A sheet goes to the end without a position, and also when the position is too large, as 99 is.
// Position 0 puts alpha ahead of sheet1. Adding a sheet doesn't select it.
TEST(VmRegistry, SetSheetKeepsTabOrderSourceNameAndActiveSheet) {
  Vm vm;
  vm.set_sheet("Beta");
  vm.set_sheet("alpha", 0);
  vm.set_sheet("Gamma", 99);
  vm.set_sheet("BETA", 0);  // existing key: nothing changes
  EXPECT_EQ(vm.sheet_order(), (std::vector<std::string>{"alpha", "sheet1", "beta", "gamma"}));
  EXPECT_EQ(vm.sorted_sheet_names(), (std::vector<std::string>{"alpha", "beta", "gamma", "sheet1"}));
  EXPECT_EQ(vm.entry("beta")->source->name, "Beta");
  EXPECT_FALSE(vm.entry("beta")->source->sheet_id.has_value());
  EXPECT_EQ(vm.active_sheet_key(), "sheet1");
  ASSERT_TRUE(vm.select_active_sheet("GAMMA"));
  EXPECT_EQ(vm.active_sheet_key(), "gamma");
}

TEST(VmRegistry, SheetKeysUseFullLowerCasing) {
  EXPECT_EQ(Vm::sheet_key("Data 1"), "data 1");
  EXPECT_EQ(Vm::sheet_key("ÄRGER"), "ärger");
  Vm vm;
  vm.set_sheet("ÄRGER");
  EXPECT_EQ(vm.resolve_sheet_arg(std::string("ärger")).value(), "ärger");
  EXPECT_EQ(vm.entry("ärger")->source->name, "ÄRGER");
}

TEST(VmRegistry, SheetStateDefaultsToVisible) {
  Vm vm;
  vm.set_sheet("Hid");
  vm.entry("hid")->state = SheetState::VeryHidden;
  EXPECT_EQ(vm.sheet_state("HID").value(), SheetState::VeryHidden);
  EXPECT_EQ(vm.sheet_state("sheet1").value(), SheetState::Visible);
  for (auto s : {SheetState::Visible, SheetState::Hidden, SheetState::VeryHidden})
    EXPECT_EQ(sheet_state_from_text(sheet_state_text(s)), s);
  // The text form is matched exactly, so the enumerator's own spelling isn't accepted.
  EXPECT_FALSE(sheet_state_from_text("VeryHidden").has_value());
}

// The first argument is looked up in protected_sheets, and the second only appears in the message.
// Callers must pass the lower-cased key: "Data" isn't in the set and so counts as editable.
TEST(VmRegistry, ProtectedSheetRefusesEdits) {
  Vm vm;
  vm.set_sheet("Data");
  EXPECT_TRUE(vm.check_sheet_editable("data", "Data"));
  vm.protected_sheets.insert("data");
  EXPECT_EQ(vm.check_sheet_editable("data", "Data").error().message, "Cannot edit: sheet 'Data' is protected");
  EXPECT_TRUE(vm.check_sheet_editable("Data", "Data"));  // the key is taken as given
}

TEST(VmRegistry, WritingLookupsSetTheOccupancyMark) {
  Vm vm;
  // A new Vm starts with the mark set, so it is cleared before each lookup to show which one sets
  // it.
  vm.vba.occupancy_dirty = false;
  (void)vm.sheet_by_name("missing");
  EXPECT_TRUE(vm.vba.occupancy_dirty);
  vm.vba.occupancy_dirty = false;
  (void)std::as_const(vm).sheet_by_name("sheet1");
  EXPECT_FALSE(vm.vba.occupancy_dirty);
  vm.active_sheet_mut();
  EXPECT_TRUE(vm.vba.occupancy_dirty);
}

TEST(VmRegistry, MissingActiveSheetIsAnInternalError) {
  Vm vm;
  // The active key now names no entry, and active_sheet throws because it has no sheet to return.
  vm.entries().clear();
  EXPECT_THROW((void)vm.active_sheet(), InternalError);
}

}  // namespace
}  // namespace quarvid
