#include "reader/encrypted_package.h"

#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

std::string encrypted_workbook_error() { return "workbook is encrypted (password protected)"; }

bool is_encrypted_ooxml_container(std::string_view bytes) {
  static constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (!bytes.starts_with(kCompoundFileMagic)) return false;
  // Directory entries hold their names in UTF-16LE.
  static constexpr char kStreamName[] = "EncryptedPackage";
  std::string wide;
  for (const char c : std::string_view(kStreamName)) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return bytes.find(wide) != std::string_view::npos;
}

bool has_encrypted_ods_entries(const ZipArchive& archive) {
  auto manifest = read_zip_entry_string(archive, "META-INF/manifest.xml");
  if (!manifest) return false;
  XmlReader reader(*manifest);
  for (XmlEvent ev = reader.next(); ev.kind != XmlEventKind::EndOfInput; ev = reader.next())
    if (ev.is_start_or_empty() && local_name(ev.name) == "encryption-data") return true;
  return false;
}

}  // namespace quarvid
