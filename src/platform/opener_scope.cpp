#include "platform/opener_scope.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "common/file_ops.hpp"
#include "common/utf8.hpp"

namespace velno::platform {

namespace {

namespace fs = std::filesystem;

using Checked = tl::expected<void, UrlRefused>;

tl::unexpected<UrlRefused> refuse(UrlRefusal reason, std::string detail) {
  return tl::unexpected<UrlRefused>{UrlRefused{reason, std::move(detail)}};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_space_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

constexpr std::size_t kMaxUrlChars = 2048;

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8::code_point_step(text, i)) ++count;
  return count;
}

// The code point of the well-formed sequence of `length` bytes at text[i].
char32_t code_point_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Unicode's format characters (general category Cf): direction marks, embeddings, overrides
// and isolates, zero-width characters, the soft hyphen, tags. Invisible, so they can make a
// link read as another.
bool is_format_character(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Whether any well-formed character of `text` passes `test`.
template <class Test>
bool any_character(std::string_view text, Test test) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8::sequence_length(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    if (test(code_point_at(text, i, length))) return true;
    i += length;
  }
  return false;
}

bool is_c1_control(char32_t c) { return c >= 0x80 && c <= 0x9F; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with its %XX escapes decoded; nullopt when a "%" starts no escape.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The escapes a browser leaves in a path are decoded for the format-character check only; a
// malformed escape decodes to nothing there.
std::string lenient_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low < 0) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool is_host_character(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_'; }

// Whether a label of the host begins with the ACE prefix "xn--", in any case.
bool has_punycode_label(std::string_view host) {
  for (std::size_t start = 0; start <= host.size();) {
    const auto dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

// An http or https authority: no user part, a plain ASCII host name or a bracketed IPv6
// address, then an optional numeric port.
Checked check_authority(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) {
    return refuse(UrlRefusal::credentials, "the URL holds a user name or password");
  }
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos)
      return refuse(UrlRefusal::malformed, "the URL's host is not a plain host name");
    const auto inside = host.substr(1, close - 1);
    const bool ok = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
      return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
    if (!ok) return refuse(UrlRefusal::malformed, "the URL's host is not a plain host name");
    port = host.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) {
      return refuse(UrlRefusal::malformed, "the URL's host is not a plain host name");
    }
    if (!port.empty()) port.remove_prefix(1);
  } else {
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return refuse(UrlRefusal::international_host,
                    "the URL's host holds characters outside ASCII (a look-alike host)");
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_character)) {
      return refuse(UrlRefusal::malformed, "the URL's host is not a plain host name");
    }
    // The ASCII form of an international name: a browser may show it decoded, as the
    // look-alike refused above. The pages open only fixed links, none of them such a name.
    if (has_punycode_label(host)) {
      return refuse(UrlRefusal::international_host,
                    "the URL's host holds an encoded international label (xn--), the ASCII form of a possible "
                    "look-alike host");
    }
  }
  if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) {
    return refuse(UrlRefusal::malformed, "the URL's port is not a number");
  }
  return {};
}

bool is_address_local_character(char c) {
  static constexpr std::string_view kSigns = "!#$%&'*+/=?^_`{|}~.-";
  return is_ascii_letter(c) || is_ascii_digit(c) || kSigns.find(c) != std::string_view::npos;
}

// local@domain, ASCII only: what a mail program takes as one recipient and nothing more.
bool is_plain_address(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const auto local = address.substr(0, at);
  const auto domain = address.substr(at + 1);
  if (!std::all_of(local.begin(), local.end(), is_address_local_character)) return false;
  if (domain.empty() || domain.starts_with('.') || domain.ends_with('.') ||
      domain.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(domain.begin(), domain.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.'; });
}

std::string ascii_lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

// What would give an address another meaning in a mail program that decodes before it splits
// the link: a start of header fields, a field separator or value, a fragment, or an escape
// left for a second decoding.
bool changes_link_meaning(std::string_view address) { return address.find_first_of("?&=#%") != std::string_view::npos; }

// mailto: plain addresses, then at most a subject and a body; nothing that adds a recipient,
// an attachment or a header, and no line break that could start one.
Checked check_mail_link(std::string_view rest) {
  const auto decoded = percent_decoded(rest);
  if (!decoded) return refuse(UrlRefusal::mail_link, "the mail link holds a malformed % escape");
  // A mail program may read a control character as the end of a field or of the text (a NUL),
  // or a line break as a new header.
  const bool control = std::any_of(decoded->begin(), decoded->end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control || any_character(*decoded, is_c1_control)) {
    return refuse(UrlRefusal::mail_link, "the mail link holds a control character (such as a line break or NUL)");
  }
  const auto question = rest.find('?');
  const std::string_view to = rest.substr(0, question);
  for (std::size_t start = 0; start <= to.size();) {
    const auto comma = std::min(to.find(',', start), to.size());
    const auto address = percent_decoded(to.substr(start, comma - start));
    const bool only_empty_list = to.empty();
    if (!only_empty_list && (!address || !is_plain_address(*address))) {
      return refuse(UrlRefusal::mail_link, "the mail link holds something other than plain addresses");
    }
    if (!only_empty_list && changes_link_meaning(*address)) {
      return refuse(UrlRefusal::mail_link,
                    "the mail link holds an address with ? & = # or %, which would change the link's meaning");
    }
    start = comma + 1;
  }
  if (question == std::string_view::npos) return {};
  std::string_view fields = rest.substr(question + 1);
  for (std::size_t start = 0; start <= fields.size();) {
    const auto amp = std::min(fields.find('&', start), fields.size());
    const std::string_view field = fields.substr(start, amp - start);
    const auto name = percent_decoded(field.substr(0, field.find('=')));
    const std::string lower = name ? ascii_lower(*name) : std::string{};
    if (field.find('=') == std::string_view::npos || (lower != "subject" && lower != "body")) {
      return refuse(UrlRefusal::mail_link, "the mail link may carry only a subject and a body besides its addresses");
    }
    start = amp + 1;
  }
  return {};
}

bool is_visual_separator(char c) { return c == '-' || c == '.' || c == '(' || c == ')'; }
bool is_phone_digit(char c) { return is_ascii_digit(c) || is_visual_separator(c); }

// Digits and visual separators, with at least one digit.
bool is_phone_digits(std::string_view text) {
  return std::any_of(text.begin(), text.end(), is_ascii_digit) && std::all_of(text.begin(), text.end(), is_phone_digit);
}

// A domain name of ASCII labels; the last starts with a letter; a final "." is allowed.
bool is_domain_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  std::string_view last;
  for (std::size_t start = 0; start <= name.size();) {
    const auto dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    const bool ok = !label.empty() && !label.starts_with('-') && !label.ends_with('-') &&
                    std::all_of(label.begin(), label.end(),
                                [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-'; });
    if (!ok) return false;
    last = label;
    start = dot + 1;
  }
  return is_ascii_letter(last.front());
}

bool is_subaddress_character(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view{"-_.!~*'()"}.find(c) != std::string_view::npos;
}

// tel: a global number ("+" and digits) or a local number (digits, "*" and "#") with its
// phone-context, digits separated only by "-", ".", "(" and ")"; then the parameters ext,
// isub and phone-context, each at most once. Of the escapes only %23 is taken, for a "#" of
// a local number: a bare "#" starts the link's fragment, and everything after it would be
// read as that fragment, not as the number.
Checked check_phone_link(std::string_view rest) {
  constexpr std::string_view kShape =
      "the phone link is not a phone number: a + and digits, or digits, * and # with a phone-context, separated "
      "only by - . ( )";
  if (rest.find('#') != std::string_view::npos) {
    return refuse(UrlRefusal::phone_link, "the phone link holds a bare # (it starts a fragment; a # is written %23)");
  }
  const auto semicolon = std::min(rest.find(';'), rest.size());
  const std::string_view number = rest.substr(0, semicolon);
  const bool global = number.starts_with('+');
  if (global) {
    if (!is_phone_digits(number.substr(1))) return refuse(UrlRefusal::phone_link, std::string{kShape});
  } else {
    std::string digits;
    for (std::size_t i = 0; i < number.size(); ++i) {
      if (number[i] == '%') {
        if (number.substr(i, 3) != "%23") return refuse(UrlRefusal::phone_link, std::string{kShape});
        digits.push_back('#');
        i += 2;
        continue;
      }
      digits.push_back(number[i]);
    }
    const auto is_key = [](char c) { return is_ascii_digit(c) || c == '*' || c == '#'; };
    const bool ok =
        std::any_of(digits.begin(), digits.end(), is_key) &&
        std::all_of(digits.begin(), digits.end(), [&](char c) { return is_key(c) || is_visual_separator(c); });
    if (!ok) return refuse(UrlRefusal::phone_link, std::string{kShape});
  }

  constexpr std::string_view kParameters =
      "the phone link may carry only the parameters ext, isub and phone-context, each once and with its value";
  bool has_ext = false;
  bool has_isub = false;
  bool has_context = false;
  for (std::size_t start = semicolon + 1; start <= rest.size() && semicolon < rest.size();) {
    const auto next = std::min(rest.find(';', start), rest.size());
    const std::string_view parameter = rest.substr(start, next - start);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) return refuse(UrlRefusal::phone_link, std::string{kParameters});
    const std::string name = ascii_lower(parameter.substr(0, equals));
    const std::string_view value = parameter.substr(equals + 1);
    bool ok = false;
    if (name == "ext" && !std::exchange(has_ext, true)) {
      ok = !value.empty() && std::all_of(value.begin(), value.end(), is_phone_digit);
    } else if (name == "isub" && !std::exchange(has_isub, true)) {
      ok = !value.empty() && std::all_of(value.begin(), value.end(), is_subaddress_character);
    } else if (name == "phone-context" && !std::exchange(has_context, true)) {
      ok = value.starts_with('+') ? is_phone_digits(value.substr(1)) : is_domain_name(value);
    }
    if (!ok) return refuse(UrlRefusal::phone_link, std::string{kParameters});
    start = next + 1;
  }
  if (global && has_context) {
    return refuse(UrlRefusal::phone_link, "the phone link's global number carries a phone-context");
  }
  if (!global && !has_context) {
    return refuse(UrlRefusal::phone_link, "the phone link's local number has no phone-context");
  }
  return {};
}

// The part after "//" up to the path, query or fragment.
std::string_view authority_of(std::string_view hierarchical) {
  if (!hierarchical.starts_with("//")) return {};
  hierarchical.remove_prefix(2);
  return hierarchical.substr(0, hierarchical.find_first_of("/?#"));
}

// The components of an absolute, already resolved path; nullopt for anything else. A
// trailing separator adds no component.
std::optional<std::vector<std::string>> resolved_components(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = file_ops::path_text(part);
    if (text.empty()) continue;
    if (text == "." || text == "..") return std::nullopt;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(url[0])) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(to_lower(c));
  }
  return scheme;
}

tl::expected<void, UrlRefused> examine_url(std::string_view url, const OpenerScope& scope) {
  // First, so that nothing below walks an unbounded text.
  if (url.size() > kMaxUrlChars && count_code_points(url) > kMaxUrlChars) {
    return refuse(UrlRefusal::too_long, "the URL is longer than " + std::to_string(kMaxUrlChars) + " characters");
  }
  const auto scheme = url_scheme(url);
  if (!scheme) return refuse(UrlRefusal::malformed, "the URL has no scheme");
  if (std::find(scope.url_schemes.begin(), scope.url_schemes.end(), *scheme) == scope.url_schemes.end()) {
    // The scheme's characters are limited to [a-z0-9+.-]; only its length needs a bound.
    const std::string shown = scheme->size() > 32 ? scheme->substr(0, 32) + "..." : *scheme;
    return refuse(UrlRefusal::scheme_not_allowed, "the URL scheme \"" + shown + "\" is not allowed");
  }
  if (has_space_or_control(url) || any_character(url, is_c1_control)) {
    return refuse(UrlRefusal::hidden_characters, "the URL holds a space or a control character");
  }
  if (!utf8::is_valid(url)) return refuse(UrlRefusal::malformed, "the URL is not valid UTF-8");
  // Also where escaped: the handler shows a path or a query decoded.
  if (any_character(url, is_format_character) || any_character(lenient_decoded(url), is_format_character)) {
    return refuse(UrlRefusal::hidden_characters,
                  "the URL holds an invisible Unicode format character (such as a direction override)");
  }
  const std::string_view rest = url.substr(scheme->size() + 1);
  if (*scheme == "http" || *scheme == "https") {
    const std::string_view authority = authority_of(rest);
    if (authority.empty()) return refuse(UrlRefusal::malformed, "the URL names no host");
    return check_authority(authority);
  }
  if (*scheme == "mailto") return check_mail_link(rest);
  if (*scheme == "tel") return check_phone_link(rest);
  return {};
}

Result<void> check_url(std::string_view url, const OpenerScope& scope) {
  auto examined = examine_url(url, scope);
  if (!examined) return fail(AppError::config("opener: " + examined.error().detail));
  return {};
}

bool folder_in_scope(const fs::path& folder, std::span<const FolderScope> resolved_scope) {
  const auto wanted = resolved_components(folder);
  if (!wanted) return false;
  return std::any_of(resolved_scope.begin(), resolved_scope.end(), [&](const FolderScope& entry) {
    const auto root = resolved_components(entry.root);
    if (!root || root->size() > wanted->size()) return false;
    if (!std::equal(root->begin(), root->end(), wanted->begin())) return false;
    return root->size() == wanted->size() || entry.reach == FolderScope::Reach::with_descendants;
  });
}

Result<fs::path> resolve_folder_in_scope(const fs::path& folder, const OpenerScope& scope) {
  // The system calls below would end the path at a NUL and resolve only what comes before it.
  if (folder.native().find(fs::path::value_type{0}) != fs::path::string_type::npos) {
    return fail(AppError::config("opener: the folder path holds a NUL character"));
  }
  if (!folder.is_absolute()) return fail(AppError::config("opener: the folder path is not absolute"));
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fail(AppError::io(ec));
  if (!fs::is_directory(resolved, ec)) return fail(AppError::config("opener: the path is not a folder"));

  // Roots are resolved too, so a scope under a symlinked home folder still admits its own
  // folders; a root that does not exist admits nothing.
  std::vector<FolderScope> resolved_scope;
  for (const auto& entry : scope.folders) {
    if (!entry.root.is_absolute()) continue;
    fs::path root = fs::canonical(entry.root, ec);
    if (ec) continue;
    resolved_scope.push_back(FolderScope{std::move(root), entry.reach});
  }
  if (!folder_in_scope(resolved, resolved_scope)) {
    return fail(AppError::config("opener: the folder is outside the opener scope"));
  }
  return resolved;
}

}  // namespace velno::platform
