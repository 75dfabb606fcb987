/*
 * Builds the content types part as one string, top to bottom. Only rels and xml have a default, so
 * a part with another extension, such as a .png, needs an override among the extra ones. Part
 * names and types are escaped; the rest is fixed text.
 */
#include "writer/content_types.h"

#include "xml/xml_out.h"

namespace quarvid {

namespace {

void append_override(std::string& out, std::string_view part, std::string_view type) {
  out.append("<Override PartName=\"");
  append_xml_attr(out, part);
  out.append("\" ContentType=\"");
  append_xml_attr(out, type);
  out.append("\"/>\n");
}

}  // namespace

std::string write_content_types_xml(bool macro_enabled, const std::vector<SheetPartPlan>& plans,
                                    const ContentTypeOverrides& extra_overrides) {
  std::string out;
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
  out.append("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n");
  out.append("<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n");
  out.append("<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n");
  append_override(out, "/xl/workbook.xml",
                  macro_enabled ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                                : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  // A plan's name has no leading slash, as in xl/worksheets/sheet1.xml, while PartName must start
  // with one.
  for (const SheetPartPlan& plan : plans)
    append_override(out, "/" + plan.part_name,
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  append_override(out, "/xl/sharedStrings.xml",
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  append_override(out, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  // These names already start with a slash. None may repeat a part written above, since a part can
  // have only one override.
  for (const auto& [part, type] : extra_overrides) append_override(out, part, type);
  out.append("</Types>\n");
  return out;
}

}  // namespace quarvid
