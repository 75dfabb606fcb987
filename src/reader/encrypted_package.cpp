/*
 * Recognises files that cannot be opened as a plain workbook package and supplies the message for
 * each. Bytes in memory and a file on disk go through the same two tests, emptiness first, then
 * the compound file signature together with the encrypted stream's name; the file version searches
 * a sliding window instead of loading everything. OpenDocument encryption is looked for
 * separately, in the manifest of an archive already opened.
 */
#include "reader/encrypted_package.h"

#include <algorithm>

#include "types/os_failure.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

namespace {

constexpr std::string_view kCompoundFileMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The name of the stream an encrypted package lives in, as a compound
// file's directory entries hold names: in UTF-16LE.
const std::string& encrypted_stream_name() {
  // The 16 characters make 32 bytes; a zero high byte is right for each since all are ASCII.
  static const std::string wide = [] {
    std::string out;
    for (const char c : std::string_view("EncryptedPackage")) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  }();
  return wide;
}

bool is_encrypted_ooxml_container(std::string_view bytes) {
  return bytes.starts_with(kCompoundFileMagic) && bytes.find(encrypted_stream_name()) != std::string_view::npos;
}

}  // namespace

std::string encrypted_workbook_error() { return "workbook is encrypted (password protected)"; }

std::string empty_workbook_error() { return "not a workbook (empty file)"; }

std::optional<std::string> not_a_package_reason(std::string_view bytes) {
  if (bytes.empty()) return empty_workbook_error();
  if (is_encrypted_ooxml_container(bytes)) return encrypted_workbook_error();
  return std::nullopt;
}

std::optional<std::string> not_a_package_reason_of_file(const std::string& path) {
  struct stat st {};
  const auto fd = open_regular_file(path, st);
  if (!fd) return std::nullopt;  // the archive reader's own failure says it
  if (st.st_size == 0) {
    ::close(*fd);
    return empty_workbook_error();
  }
  const std::string& name = encrypted_stream_name();
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece(kPiece, '\0');
  // What is searched: the piece just read after the end of the one before,
  // where the name may have begun.
  std::string window;
  bool magic_seen = false;
  std::optional<std::string> reason;
  for (;;) {
    const ssize_t got = ::read(*fd, piece.data(), kPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    window.append(piece.data(), static_cast<std::size_t>(got));
    // The start is judged once, when enough bytes are in: the trimming below drops it from the
    // window.
    if (!magic_seen) {
      if (window.size() < kCompoundFileMagic.size()) continue;
      if (!window.starts_with(kCompoundFileMagic)) break;
      magic_seen = true;
    }
    if (window.find(name) != std::string::npos) {
      reason = encrypted_workbook_error();
      break;
    }
    // Keeps the last 31 bytes, one short of the 32-byte name: a name split 20 and 12 across two
    // reads is still found whole, and a shorter window stays as it is.
    window.erase(0, window.size() - std::min(window.size(), name.size() - 1));
  }
  ::close(*fd);
  return reason;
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
