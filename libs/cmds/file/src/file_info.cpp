// File Info: the descriptive XMP properties of the active document, and its camera data.
#include "file_info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "file_cmds.hpp"
#include "ostrel/algo/exif.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// How a property is stored in the packet: as one of three RDF lists or as plain text. It also sets
// the form callers see: Bag is an array, Seq one joined string, and the other two a single string.
enum class Container : std::uint8_t { Alt, Seq, Bag, Simple };
// Links a key of the command's parameters and answer to its XMP property and the way that property
// is stored.
struct Field {
  std::string_view key, property;
  Container container;
};
// Drives both reading and writing; the order here is the order in which changed properties are
// written. The prefixes must be among those declared by the block in write_file_info.
constexpr std::array<Field, 6> FIELDS = {{{"title", "dc:title", Container::Alt},
                                          {"author", "dc:creator", Container::Seq},
                                          {"description", "dc:description", Container::Alt},
                                          {"keywords", "dc:subject", Container::Bag},
                                          {"copyright", "dc:rights", Container::Alt},
                                          {"authorTitle", "photoshop:AuthorsPosition", Container::Simple}}};
constexpr std::string_view MARKED = "xmpRights:Marked";
constexpr std::string_view WEB_STATEMENT = "xmpRights:WebStatement";
// The six keys of FIELDS and the two handled by hand. If a request has any of them, file_info
// treats it as an edit, so a key missing here would not trigger a write by itself.
constexpr std::array<std::string_view, 8> KEYS = {"title",           "author",      "description",
                                                  "keywords",        "copyright",   "authorTitle",
                                                  "copyrightStatus", "copyrightUrl"};

// The starting point when there is no usable packet. It must contain the closing RDF tag, because
// new properties are inserted in front of it.
constexpr std::string_view DEFAULT_PACKET =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// A match as offsets, with end one past the last character, and a view of its content. The view
// leads into the searched text and is invalid once that text changes.
struct Found {
  std::size_t start = 0, end = 0;
  std::string_view content;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Finds the first element of that name by text search, without parsing the XML, so the prefix must
// be spelled as in the packet. In "<a>xy</a>" the match runs from 0 to 9 and its content is "xy".
std::optional<Found> find_element(std::string_view text, std::string_view name) {
  const std::string open = fmt::format("<{}", name);
  for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after >= text.size()) return std::nullopt;
    const char c = text[after];
    // The name must end here; otherwise a search for rdf:li would also stop at a longer name such
    // as rdf:list.
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>')) continue;
    const std::size_t gt = text.find('>', at);
    if (gt == std::string_view::npos) return std::nullopt;
    // A self-closing element counts as found, with empty content.
    if (text[gt - 1] == '/') return Found{at, gt + 1, {}};
    const std::string close = fmt::format("</{}>", name);
    const std::size_t end = text.find(close, gt);
    if (end == std::string_view::npos) return std::nullopt;
    return Found{at, end + close.size(), text.substr(gt + 1, end - gt - 1)};
  }
  return std::nullopt;
}

// Finds a property written as an attribute in double quotes. The space in front keeps a longer
// name with the same ending from matching, and since it is part of the match, erasing the match
// leaves no double space.
std::optional<Found> find_attr(std::string_view text, std::string_view name) {
  const std::string pattern = fmt::format(" {}=\"", name);
  const std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t value = at + pattern.size();
  const std::size_t quote = text.find('"', value);
  if (quote == std::string_view::npos) return std::nullopt;
  return Found{at, quote + 1, text.substr(value, quote - value)};
}

// The search resumes behind the inserted text, so replacing "&" by "&amp;" does not find its own
// output again. The text searched for must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string xml_unescape(std::string_view text) {
  std::string s(text);
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" has to become "&lt;" and
  // not "<".
  replace_all(s, "&amp;", "&");
  return s;
}

std::string escape(std::string_view text) {
  std::string s(text);
  // The ampersand comes first; done later, it would also change the entities just made, turning
  // "<" into "&amp;lt;".
  replace_all(s, "&", "&amp;");
  replace_all(s, "<", "&lt;");
  replace_all(s, ">", "&gt;");
  replace_all(s, "\"", "&quot;");
  return s;
}

// Collects the list items of an element's content, trimmed and unescaped.
std::vector<std::string> li_values(std::string_view content) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (auto li = find_element(content.substr(from), "rdf:li")) {
    out.push_back(xml_unescape(trim(li->content)));
    // The offsets are relative to the remaining text, so they are added up rather than assigned.
    from += li->end;
  }
  // Content with no tags at all is taken as a single value, which covers properties stored as
  // plain text.
  if (out.empty() && content.find('<') == std::string_view::npos && !trim(content).empty())
    out.push_back(xml_unescape(trim(content)));
  return out;
}

// The element form wins over the attribute form. An element without values gives an empty list,
// and the attribute is then not consulted.
std::vector<std::string> values_of(std::string_view text, std::string_view property) {
  if (auto e = find_element(text, property)) return li_values(e->content);
  if (auto a = find_attr(text, property)) return {xml_unescape(a->content)};
  return {};
}

// The separator is one that new_values splits on, so "Ann; Bo" as read out can be sent back and
// gives the same two names.
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "; " : "") + values[i];
  return out;
}

// The new value of a changed field as the list of texts to write.
std::vector<std::string> new_values(const Value& v, Container container) {
  std::vector<std::string> out;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (container == Container::Bag || container == Container::Seq) {
      std::size_t from = 0;
      // Splits at semicolons and commas and drops blank pieces: "a; b,,c" gives a, b and c. An end
      // position equal to the size is allowed, so a trailing separator only adds an empty piece,
      // which is dropped.
      while (from <= s.size()) {
        const std::size_t cut = s.find_first_of(";,", from);
        const std::string_view piece =
            trim(std::string_view(s).substr(from, cut == std::string::npos ? std::string::npos : cut - from));
        if (!piece.empty()) out.emplace_back(piece);
        if (cut == std::string::npos) break;
        from = cut + 1;
      }
    } else if (!s.empty()) {
      // Titles and other single texts are kept whole, separators and outer blanks included.
      out.push_back(s);
    }
  } else if (v.is_array()) {
    // Array items are taken as they are, without splitting or trimming; empty strings and items of
    // other types are skipped.
    for (const Value& e : v)
      if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::string_view container_name(Container c) {
  switch (c) {
    case Container::Alt:
      return "Alt";
    case Container::Seq:
      return "Seq";
    case Container::Bag:
      return "Bag";
    case Container::Simple:
      // Plain text has no list element; write_file_info writes it before it would need a name.
      return "";
  }
  return "";
}

// Removes every occurrence in both forms, since readers take the first match and a leftover would
// hide the new value. The search starts again after each erase, because erasing invalidates the
// match.
void remove_property(std::string& base, std::string_view property) {
  while (auto e = find_element(base, property)) base.erase(e->start, e->end - e->start);
  while (auto a = find_attr(base, property)) base.erase(a->start, a->end - a->start);
}

// ---- Camera data ----

std::optional<double> parse_double(std::string_view text) {
  // strtod needs a terminated string, which a view does not promise, hence the copy.
  const std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be a number, so "50mm" is refused rather than read as 50.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Tries the properties in order and returns the first finite number. Fractions are worked out:
// "1/250" gives 0.004. A zero denominator or unreadable text moves on to the next property.
std::optional<double> xmp_number(const std::string& xmp, std::initializer_list<std::string_view> properties) {
  for (const std::string_view p : properties) {
    const auto text = xmp_value(xmp, p);
    if (!text) continue;
    std::optional<double> v;
    if (const std::size_t slash = text->find('/'); slash != std::string::npos) {
      const auto a = parse_double(std::string_view(*text).substr(0, slash));
      const auto b = parse_double(std::string_view(*text).substr(slash + 1));
      if (a && b && *b != 0) v = *a / *b;
    } else {
      v = parse_double(*text);
    }
    if (v && std::isfinite(*v)) return v;
  }
  return std::nullopt;
}

// Rewrites a date with colons or dashes to dashes only, and adds the time after a space if it is
// complete. Text of another form comes back trimmed but otherwise unchanged. Only the pattern is
// checked, not whether the month or hour exists.
std::string date_text(std::string_view s) {
  s = trim(s);
  const auto digit = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  const auto sep = [&](std::size_t i) { return s[i] == ':' || s[i] == '-'; };
  // The length is tested first because the helpers index without a check of their own.
  if (s.size() >= 10 && digit(0) && digit(1) && digit(2) && digit(3) && sep(4) && digit(5) && digit(6) &&
      sep(7) && digit(8) && digit(9)) {
    std::string out = fmt::format("{}-{}-{}", s.substr(0, 4), s.substr(5, 2), s.substr(8, 2));
    // A time needs 19 characters in all; what follows the seconds, such as a zone, is dropped.
    if (s.size() >= 19 && (s[10] == 'T' || s[10] == ' ') && s[13] == ':' && s[16] == ':' && digit(11) &&
        digit(12) && digit(14) && digit(15) && digit(17) && digit(18))
      out += fmt::format(" {}", s.substr(11, 8));
    return out;
  }
  return std::string(s);
}

// The first 200 characters.
std::string cut(std::string s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut falls
    // where the 201st character starts, so no character is split.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == 200) {
      s.resize(i);
      break;
    }
  }
  return s;
}

double round_half_away(double v) {
  return std::round(v);
}

}  // namespace

// Gives the first value of a property, trimmed, or nothing if it is missing or blank. An element
// without values ends the search even if an attribute of the same name exists.
std::optional<std::string> xmp_value(std::string_view text, std::string_view name) {
  std::optional<std::string> v;
  if (auto e = find_element(text, name)) {
    auto values = li_values(e->content);
    if (values.empty()) return std::nullopt;
    v = std::move(values.front());
  } else if (auto a = find_attr(text, name)) {
    v = xml_unescape(a->content);
  }
  if (!v) return std::nullopt;
  const std::string_view t = trim(*v);
  if (t.empty()) return std::nullopt;
  // The trimmed view leads into a local string, so a copy is returned.
  return std::string(t);
}

// Fills in all eight keys even without a packet, with empty values or "unknown" where nothing is
// found. write_file_info relies on this when it looks up old values.
Value read_file_info(const std::optional<std::string>& packet) {
  const std::string_view text = packet ? std::string_view(*packet) : std::string_view();
  Value out = Value::object();
  for (const Field& f : FIELDS) {
    const std::vector<std::string> values = values_of(text, f.property);
    switch (f.container) {
      case Container::Bag:
        out[f.key] = values;
        break;
      case Container::Seq:
        out[f.key] = joined(values);
        break;
      default:
        // Of several alternatives only the first is shown, whatever its language.
        out[f.key] = values.empty() ? std::string() : values.front();
        break;
    }
  }
  std::optional<std::string> marked;
  if (auto e = find_element(text, MARKED)) {
    marked = std::string(trim(e->content));
  } else if (auto a = find_attr(text, MARKED)) {
    marked = std::string(a->content);
  }
  // Only the exact words True and False count; any other text, like a missing property, reads as
  // unknown.
  out["copyrightStatus"] = marked == "True" ? "copyrighted" : marked == "False" ? "publicDomain" : "unknown";
  if (auto e = find_element(text, WEB_STATEMENT)) {
    out["copyrightUrl"] = xml_unescape(trim(e->content));
  } else if (auto a = find_attr(text, WEB_STATEMENT)) {
    out["copyrightUrl"] = xml_unescape(a->content);
  } else {
    out["copyrightUrl"] = "";
  }
  return out;
}

// Returns the packet with the changed fields replaced. Changed properties are first removed
// wherever they stand, then written together in one new description at the end; the rest of the
// packet is kept.
std::string write_file_info(const std::optional<std::string>& packet, const Value& fields) {
  std::string base =
      packet && packet->find("</rdf:RDF>") != std::string::npos ? *packet : std::string(DEFAULT_PACKET);
  // The old values come from the packet as given, before anything is removed, so the test below
  // gives the same answer throughout.
  const Value old = read_file_info(packet ? packet : std::optional<std::string>(std::string()));
  // A field counts as changed only if it was sent and differs from what read_file_info returns, so
  // sending back an unchanged answer rewrites nothing. The form matters too: keywords sent as a
  // string differ from the array read out.
  const auto changed = [&](std::string_view key) {
    const Value* given = engine::params::member(fields, key);
    return given && old[std::string(key)] != *given;
  };
  for (const Field& f : FIELDS)
    if (changed(f.key)) remove_property(base, f.property);
  if (changed("copyrightStatus")) remove_property(base, MARKED);
  if (changed("copyrightUrl")) remove_property(base, WEB_STATEMENT);
  std::string lines;
  for (const Field& f : FIELDS) {
    if (!changed(f.key)) continue;
    const std::vector<std::string> values = new_values(fields[std::string(f.key)], f.container);
    // The old property is already gone, so writing nothing is how an empty value clears a field.
    if (values.empty()) continue;
    if (f.container == Container::Simple) {
      lines += fmt::format("   <{0}>{1}</{0}>\n", f.property, escape(values.front()));
      continue;
    }
    std::string items;
    // Values are escaped here and unescaped in li_values, so text such as "A & B" survives a round
    // trip.
    for (const std::string& v : values)
      items += f.container == Container::Alt
                   ? fmt::format("<rdf:li xml:lang=\"x-default\">{}</rdf:li>", escape(v))
                   : fmt::format("<rdf:li>{}</rdf:li>", escape(v));
    lines +=
        fmt::format("   <{0}><rdf:{1}>{2}</rdf:{1}></{0}>\n", f.property, container_name(f.container), items);
  }
  if (changed("copyrightStatus")) {
    // For "unknown" neither line is written, and the property stays removed.
    const Value& v = fields["copyrightStatus"];
    if (v == "publicDomain") lines += "   <xmpRights:Marked>False</xmpRights:Marked>\n";
    if (v == "copyrighted") lines += "   <xmpRights:Marked>True</xmpRights:Marked>\n";
  }
  if (changed("copyrightUrl")) {
    const Value& v = fields["copyrightUrl"];
    if (v.is_string() && !v.get_ref<const std::string&>().empty())
      lines += fmt::format("   <{0}>{1}</{0}>\n", WEB_STATEMENT, escape(v.get_ref<const std::string&>()));
  }
  // Nothing new to write, but base may already have lost the properties that were cleared.
  if (lines.empty()) return base;
  // The block declares the namespaces it uses, so it does not depend on what the rest of the
  // packet declares.
  const std::string block = fmt::format(
      "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
      "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">\n"
      "{}  </rdf:Description>\n ",
      lines);
  // The last closing tag is used, so the block becomes the final description inside the RDF
  // element.
  const std::size_t at = base.rfind("</rdf:RDF>");
  if (at == std::string::npos) {
    base += block;
  } else {
    base.insert(at, block);
  }
  return base;
}

// The values are passed by position, so their order has to follow that of CameraInfo.
CameraInfo read_camera_info(std::span<const std::uint8_t> bytes) {
  algo::exif::CameraInfo e = algo::exif::read(bytes);
  return {std::move(e.make),     std::move(e.model), std::move(e.lens), std::move(e.date_time), e.exposure_time,
          e.f_number,            e.iso,              e.focal_length,    e.focal_35mm};
}

std::string short_num(double x, int decimals) {
  std::string s = fmt::format("{:.{}f}", x, decimals);
  // Zeros are stripped only behind a decimal point, so a whole number such as 100 keeps its own.
  // With one decimal, 2.8 stays "2.8" and 50 becomes "50".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Builds the display texts for the camera data. EXIF values come first and XMP fills the gaps;
// entries found in neither are left out of the object.
Value camera_data(std::span<const std::uint8_t> exif, const std::optional<std::string>& xmp_packet) {
  const CameraInfo info = exif.empty() ? CameraInfo{} : read_camera_info(exif);
  const std::string xmp = xmp_packet.value_or("");
  const auto text = [&](const std::optional<std::string>& from_exif,
                        std::initializer_list<std::string_view> properties) {
    if (from_exif) return from_exif;
    for (const std::string_view p : properties)
      if (auto v = xmp_value(xmp, p)) return v;
    return std::optional<std::string>();
  };
  // An EXIF number has to be finite and above zero, or XMP is asked instead. The result is
  // positive or absent, which makes the division for the exposure time possible.
  const auto num = [&](const std::optional<double>& from_exif,
                       std::initializer_list<std::string_view> properties) {
    std::optional<double> v =
        from_exif && std::isfinite(*from_exif) && *from_exif > 0 ? from_exif : xmp_number(xmp, properties);
    return v && *v > 0 ? v : std::nullopt;
  };
  Value out = Value::object();
  const auto put = [&](std::string_view key, const std::optional<std::string>& v) {
    if (!v) return;
    // Shortens long texts, and an empty one adds no key.
    std::string s = cut(*v);
    if (!s.empty()) out[std::string(key)] = std::move(s);
  };
  put("make", text(info.make, {"tiff:Make"}));
  put("model", text(info.model, {"tiff:Model"}));
  if (auto d = text(info.date_taken, {"exif:DateTimeOriginal"})) put("dateTaken", date_text(*d));
  if (auto t = num(info.exposure_time, {"exif:ExposureTime"})) {
    if (*t >= 1) {
      put("exposure", short_num(*t, 1) + " s");
    } else {
      const double n = 1 / *t, r = round_half_away(n);
      // Shown as a fraction if the reciprocal lies within one percent of a whole number. 0.004
      // gives 250 and "1/250 s"; 0.3 gives 3.33, too far from 3, and is shown as "0.3 s".
      put("exposure", std::fabs(n - r) <= 0.01 * n ? fmt::format("1/{} s", static_cast<std::int64_t>(r))
                                                   : short_num(*t, 2) + " s");
    }
  }
  if (auto f = num(info.f_number, {"exif:FNumber"})) put("fNumber", "f/" + short_num(*f, 1));
  // Two property names can hold the sensitivity; the second is read only if the first gives no
  // number.
  if (auto iso = num(info.iso, {"exif:ISOSpeedRatings", "exifEX:PhotographicSensitivity"}))
    put("iso", fmt::format("ISO {}", static_cast<std::int64_t>(round_half_away(*iso))));
  if (auto fl = num(info.focal_length, {"exif:FocalLength"})) put("focalLength", short_num(*fl, 1) + " mm");
  if (auto fl = num(info.focal_length_35mm, {"exif:FocalLengthIn35mmFilm"}))
    put("focalLength35mm", short_num(*fl, 1) + " mm");
  put("lens", text(info.lens, {"exifEX:LensModel", "aux:Lens"}));
  return out;
}

namespace {

// Serves both reading and writing: a request with any known key edits the packet first, and in
// both cases the answer is the information as it then stands.
EngineResult<Value> file_info(Session& session, const Value& params) {
  const bool writes = params.is_object() && std::any_of(KEYS.begin(), KEYS.end(), [&](std::string_view k) {
                        return engine::params::has(params, k);
                      });
  if (writes) {
    if (!session.active_doc()) return fail(EngineError::no_document());
    // The packet is changed through the session's edit, under the name "File Info", and not
    // directly on the document.
    auto done = session.edit(
        "File Info", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
          document.metadata.xmp = write_file_info(document.metadata.xmp, params);
          return {};
        });
    if (!done) return fail(std::move(done.error()));
  }
  // The state is fetched after the edit, so the answer shows what was written.
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Metadata& metadata = state->document().metadata;
  Value out = read_file_info(metadata.xmp);
  const std::span<const std::uint8_t> exif =
      metadata.exif ? std::span(*metadata.exif) : std::span<const std::uint8_t>();
  // Camera data is only read; no key of the request changes it.
  out["camera"] = camera_data(exif, metadata.xmp);
  return out;
}

}  // namespace

void install_info(engine::Installer& in) {
  in.bind("file.fileInfo", engine::commands::has_doc, file_info);
}

}  // namespace ostrel::cmds::file_cmds
