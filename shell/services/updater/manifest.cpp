/*
 * Reads the update endpoint's release manifest and picks this platform's entry from it.
 * ParseManifest bounds the text's size and nesting before parsing, requires a semantic version,
 * keeps notes and pub_date only when well formed, and stores platform entries as raw JSON so that
 * SelectPlatform validates just the one it chooses, through ParseEntry. ExpandEndpoint fills the
 * template variables of the endpoint URL in both plain and percent-encoded form.
 */
#include "shell/services/updater/manifest.h"

#include <cctype>

#include "config/updater_limits.h"

namespace lumetra::shell::updater {

namespace {

// The search resumes after the inserted text so a value containing the pattern is not expanded
// again; `from` is never empty here.
void ReplaceAll(std::string* text, std::string_view from, const std::string& to) {
  size_t at = 0;
  while ((at = text->find(from, at)) != std::string::npos) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

// Replaces "%7B%7B<name>%7D%7D" with any case of the hex digits "B" and "D".
void ReplaceEncoded(std::string* text, const std::string& name, const std::string& to) {
  // A match is "%7B%7B", the name, then "%7D%7D": four three-character escapes, hence 12 plus the
  // name's length.
  auto matchesAt = [&](size_t at) {
    // Only the hex letter is upper-cased, so "%7b" matches too, while the name itself must match
    // exactly.
    auto escape = [&](size_t pos, char hexLetter) {
      return (*text)[pos] == '%' && (*text)[pos + 1] == '7' &&
             std::toupper(static_cast<unsigned char>((*text)[pos + 2])) == hexLetter;
    };
    const size_t length = 12 + name.size();
    // The bounds check comes first so no escape test reads past the end.
    if (at + length > text->size()) return false;
    return escape(at, 'B') && escape(at + 3, 'B') && text->compare(at + 6, name.size(), name) == 0 &&
           escape(at + 6 + name.size(), 'D') && escape(at + 9 + name.size(), 'D');
  };
  for (size_t at = 0; at < text->size();) {
    if (matchesAt(at)) {
      text->replace(at, 12 + name.size(), to);
      at += to.size();
    } else {
      ++at;
    }
  }
}

// False when the run would pass the end, so callers can test fields before indexing them.
bool Digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Assumes Digits has already accepted the same run.
int Number(std::string_view s, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

// Both `url` and `signature` must be text; other keys are ignored, and `out` is written only on
// success.
Status ParseEntry(const nlohmann::json& value, const std::string& where, PlatformEntry* out) {
  if (!value.is_object()) return Status::Error(where + " is not an object");
  auto url = value.find("url");
  auto signature = value.find("signature");
  if (url == value.end() || !url->is_string()) return Status::Error(where + " has no `url` text");
  if (signature == value.end() || !signature->is_string()) return Status::Error(where + " has no `signature` text");
  out->url = url->get<std::string>();
  out->signature = signature->get<std::string>();
  return Status::OK();
}

// True when no array or object in the JSON text nests deeper than `limit`. Iterative, so a hostile
// text cannot exhaust the stack here, and the parsed value is never deeper than copies and dumps allow.
bool NestingWithin(std::string_view text, int limit) {
  // Quote and backslash tracking keeps brackets inside JSON strings from counting, including after
  // an escaped quote.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::string ExpandEndpoint(std::string url, const TemplateValues& values) {
  const std::pair<std::string, const std::string*> vars[] = {{"current_version", &values.currentVersion},
                                                             {"target", &values.target},
                                                             {"arch", &values.arch},
                                                             {"bundle_type", &values.bundleType}};
  for (const auto& [name, value] : vars) {
    // For example, "{{target}}" and "%7b%7btarget%7D%7D" both become the target value.
    ReplaceAll(&url, "{{" + name + "}}", *value);
    ReplaceEncoded(&url, name, *value);
  }
  return url;
}

bool IsRfc3339DateTime(std::string_view s) {
  // date "T" time, then optional fraction, then "Z" or an offset.
  if (!Digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2) || s[7] != '-' || !Digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!Digits(s, 11, 2) || s[13] != ':' || !Digits(s, 14, 2) || s[16] != ':' || !Digits(s, 17, 2)) return false;
  const int month = Number(s, 5, 2), day = Number(s, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Seconds up to 60 admit a leap second.
  if (Number(s, 11, 2) > 23 || Number(s, 14, 2) > 59 || Number(s, 17, 2) > 60) return false;
  size_t at = 19;
  // A fraction is optional but needs at least one digit, so "...:00.Z" fails.
  if (at < s.size() && s[at] == '.') {
    size_t digits = 0;
    while (at + 1 + digits < s.size() && std::isdigit(static_cast<unsigned char>(s[at + 1 + digits]))) ++digits;
    if (digits == 0) return false;
    at += 1 + digits;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  // Any zone other than "Z" must be exactly six characters, as in "+02:00".
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2) && zone[3] == ':' &&
         Digits(zone, 4, 2) && Number(zone, 1, 2) <= 23 && Number(zone, 4, 2) <= 59;
}

Status ParseManifest(std::string_view text, ReleaseManifest* out) {
  // Size and nesting are checked on the raw text before any parsing work is done.
  if (text.size() > kUpdateMaxManifestBytes)
    return Status::Error("the release manifest is larger than " + std::to_string(kUpdateMaxManifestBytes) + " bytes");
  if (!NestingWithin(text, kUpdateMaxManifestDepth))
    return Status::Error("the release manifest is nested deeper than " + std::to_string(kUpdateMaxManifestDepth) +
                         " levels");
  // Parsing does not throw; bad JSON comes back as a discarded value.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return Status::Error("the release manifest is not JSON");
  if (!json.is_object()) return Status::Error("the release manifest is not a JSON object");
  ReleaseManifest m;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return Status::Error("the release manifest has no `version`");
  m.versionText = version->get<std::string>();
  auto parsed = SemVer::Parse(m.versionText);
  // An unusable version fails the whole manifest, whereas bad notes or pub_date are only left
  // unset.
  if (!parsed) return Status::Error("the release manifest's `version` is not a semantic version: " + m.versionText);
  m.version = *parsed;
  if (auto notes = json.find("notes"); notes != json.end() && notes->is_string()) m.notes = notes->get<std::string>();
  if (auto date = json.find("pub_date"); date != json.end() && date->is_string() &&
                                          IsRfc3339DateTime(date->get_ref<const std::string&>()))
    m.pubDate = date->get<std::string>();

  if (auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) return Status::Error("the release manifest's `platforms` is not an object");
    // Entries are checked when one is chosen: a bad entry for another platform spoils nothing here.
    for (const auto& [key, value] : platforms->items()) m.platforms.emplace(key, value);
  } else {
    PlatformEntry entry;
    Status s = ParseEntry(json, "the release manifest", &entry);
    // ParseEntry's own message is replaced by one naming both accepted layouts.
    if (!s.ok()) return Status::Error("the release manifest has neither `platforms` nor a `url` and `signature`");
    m.single = std::move(entry);
  }
  // The parsed document is moved in last, after the platform entries have been copied out of it.
  m.raw = std::move(json);
  *out = std::move(m);
  return Status::OK();
}

Status SelectPlatform(const ReleaseManifest& manifest, const std::vector<std::string>& keys, PlatformEntry* out) {
  // A top-level entry is returned whatever `keys` holds.
  if (manifest.single) {
    *out = *manifest.single;
    return Status::OK();
  }
  // Keys are tried in order; the first key present decides, and a malformed entry under it fails
  // without trying later keys.
  for (const auto& key : keys) {
    auto it = manifest.platforms.find(key);
    if (it != manifest.platforms.end()) return ParseEntry(it->second, "platform `" + key + "`", out);
  }
  std::string names;
  // For keys {"linux-x86_64", "linux"} this builds "`linux-x86_64`, `linux`".
  for (size_t i = 0; i < keys.size(); ++i) names += (i ? "`, `" : "`") + keys[i];
  names += "`";
  return Status::Error("None of the platforms " + names + " were found in the response `platforms` object");
}

}  // namespace lumetra::shell::updater
