// One attribute of a kept start tag changed in place: its value replaced
// between its own quotes, or the attribute removed, or appended when absent.
// Every other byte of the fragment stays as the source wrote it, so a patched
// part differs from its source only where an edit moved something.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarvid {

// The fragment with the attribute `name` (matched on its full or local
// name) of its first start tag set to `value` (escaped), or removed when
// `value` is none.
std::string with_tag_attribute(std::string_view fragment, std::string_view name,
                               std::optional<std::string_view> value);

}  // namespace quarvid
